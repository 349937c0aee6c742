#ifndef BARCODESETTINGSKEYS_H
#define BARCODESETTINGSKEYS_H

#include "PString.h"

// Keys of the barcode settings bag. The property bag of an add-in object holds one key
// per property, its English name, plus CodeValueBase64; a MakeBarcode request fills a
// fresh bag with the keys it can name. Keys compare exactly, letter case included.
namespace barcodekeys {

// Keys that change the picture.
inline const PString Font("Font");
inline const PString FontSize("FontSize");
inline const PString TextAlign("TextAlign");
inline const PString TextVisible("TextVisible");
inline const PString BgTransparent("BgTransparent");
inline const PString CanvasRotation("CanvasRotation");
inline const PString CodeType("CodeType");
inline const PString CodeAuto("CodeAuto");
inline const PString CodeValue("CodeValue");
inline const PString InputDataType("InputDataType");
inline const PString Width("Width");
inline const PString Height("Height");
inline const PString ECL("ECL");
inline const PString QRErrorCorrectionLevel("QRErrorCorrectionLevel");
inline const PString GS1DatabarRowCount("GS1DatabarRowCount");
inline const PString BarVerticalAlign("BarVerticalAlign");
inline const PString RemoveExeedBackgroud("RemoveExeedBackgroud");
inline const PString LogoImage("LogoImage");
inline const PString LogoSizePercentFromBarcode("LogoSizePercentFromBarcode");

// Computed when read; the stored value is never used.
inline const PString CodeText("CodeText");
inline const PString CodeMinWidth("CodeMinWidth");
inline const PString CodeMinHeight("CodeMinHeight");
inline const PString Result("Result");

// The undecoded value, kept by normalization when InputDataType is 1.
inline const PString CodeValueBase64("CodeValueBase64");

// The one key the logging set-up hands to the system log.
inline const PString Tag("tag");

} // namespace barcodekeys

#endif
