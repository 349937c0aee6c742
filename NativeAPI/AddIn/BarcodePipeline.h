#ifndef BARCODEPIPELINE_H
#define BARCODEPIPELINE_H

#include "PError.h"
#include "PImage.h"
#include "PPropertyBag.h"
#include "PString.h"

// The steps from a settings bag to a picture that the object path (GetBarcode and the
// computed properties) and the request path (MakeBarcode) share.

// The value to encode: CodeValue, Base64-decoded when InputDataType is 1.
PString getCodeValue(const PPropertyBag& settings);
// CodeType, or with CodeAuto the lowest type id whose encoder accepts the value (-1: none).
int getCodeType(const PPropertyBag& settings);
// Decodes the value, settles ECL and clamps the canvas size, in place. Only keys already
// present are rewritten, except CodeValueBase64.
void normalizeSettings(PPropertyBag* settings);
// The request path: encoder and renderer of the bag's CodeType, made and dropped here.
// The bag must be normalized already. Failures go to *error (when given); a picture that
// the renderer drew for an error is still returned.
PImage barcodeImageFromSettings(const PPropertyBag& settings, PError* error);
// A white 1-bit picture showing the text in the built-in font, wide enough for it.
PImage getErrorImage(int code, const PString& text, int width, int height);

// The 86 characters whose glyphs the warm-up puts into the glyph cache.
const PString& warmUpCharacters();

#endif
