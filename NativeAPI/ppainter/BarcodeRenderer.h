#ifndef BARCODERENDERER_H
#define BARCODERENDERER_H

// The renderers and their factory in one include.
#include "P1DBarcodeRenderer.h"
#include "P2DBarcodeRenderer.h"
#include "PAbstractBarcodeRenderer.h"
#include "PBarcodeRenderer.h"
#include "PBarcodeRenderersFactory.h"
#include "PCode16KRenderer.h"
#include "PGSDatabarExtendedStackedRenderer.h"

#endif
