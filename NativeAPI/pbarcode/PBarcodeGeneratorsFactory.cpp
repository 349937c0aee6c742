/*
 * Maps a numeric barcode type to a new generator object, which the caller owns. Nothing is kept
 * between calls, so two calls with one type give two independent generators.
 */
#include "PBarcodeGeneratorsFactory.h"

#include "PCodabarGenerator.h"
#include "PCode128Generator.h"
#include "PCode16kGenerator.h"
#include "PCode39ExGenerator.h"
#include "PCode39Generator.h"
#include "PCode93Generator.h"
#include "PDatamatrixGenerator.h"
#include "PEAN128Generator.h"
#include "PEAN13Addon2Generator.h"
#include "PEAN13Addon5Generator.h"
#include "PEAN13Generator.h"
#include "PEAN8Generator.h"
#include "PEmptyBarcodeGenerator.h"
#include "PGSDatabarExtendedStackedGenerator.h"
#include "PITF14Generator.h"
#include "PInterleaved2of5Generator.h"
#include "PPDF417Generator.h"
#include "PQRGenerator.h"
#include "PRSS14Generator.h"
#include "PStandard2of5Generator.h"

// Never returns null: an id without a case of its own gets the empty generator, so callers learn
// of an unknown type from the object and not from the pointer.
std::unique_ptr<PAbstractBarcodeGenerator> PBarcodeGeneratorsFactory::getGenerator(int type)
{
    // Compared as unsigned, so negative ids fall through to the empty generator too.
    switch (static_cast<unsigned int>(type)) {
    // The numbers are what callers pass in, so a new symbology needs a free id; renumbering a case
    // would change what existing callers get.
    case 0:
        return std::make_unique<PEAN8Generator>();
    case 1:
        return std::make_unique<PEAN13Generator>();
    case 2:
        return std::make_unique<PEAN128Generator>();
    case 3:
        return std::make_unique<PCode39Generator>();
    case 4:
        return std::make_unique<PCode128Generator>();
    case 5:
        return std::make_unique<PCode16kGenerator>();
    case 6:
        return std::make_unique<PPDF417Generator>();
    case 7:
        return std::make_unique<PStandard2of5Generator>();
    case 8:
        return std::make_unique<PInterleaved2of5Generator>();
    case 9:
        return std::make_unique<PCode39ExGenerator>();
    case 10:
        return std::make_unique<PCode93Generator>();
    case 11:
        return std::make_unique<PITF14Generator>();
    case 12:
        return std::make_unique<PRSS14Generator>();
    case 13:
        return std::make_unique<PCodabarGenerator>();
    case 14:
        return std::make_unique<PEAN13Addon2Generator>();
    case 15:
        return std::make_unique<PEAN13Addon5Generator>();
    case 16:
        return std::make_unique<PQRGenerator>();
    case 17:
        return std::make_unique<PGSDatabarExtendedStackedGenerator>();
    // Seven ids share one generator class, and the id is not passed to the constructor, so the
    // objects made here do not differ by id.
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
        return std::make_unique<PDatamatrixGenerator>();
    // Reached by 25 and above, and by negative ids, since -1 becomes the largest unsigned value.
    default:
        return std::make_unique<PEmptyBarcodeGenerator>();
    }
}

// Ignores the text and always gives null, so a caller must test the result, unlike that of the
// numeric overload.
std::unique_ptr<PAbstractBarcodeGenerator> PBarcodeGeneratorsFactory::getGenerator(const PString&)
{
    return nullptr;
}
