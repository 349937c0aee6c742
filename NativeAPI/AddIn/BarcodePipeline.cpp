#include "BarcodePipeline.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "AddInErrors.h"
#include "BarcodeRenderer.h"
#include "BarcodeSettingsKeys.h"
#include "PAbstractBarcodeGenerator.h"
#include "PBarcodeGeneratorsFactory.h"
#include "PColor.h"
#include "PFontInfo.h"
#include "PPainter.h"
#include "PTextOptions.h"
#include "PTransform.h"
#include "pconversion.h"

namespace {

const int kFirstTypeId = 0;
const int kLastTypeId = 24;
const int kMaxCanvasSide = 2000;
const unsigned int kErrorImageMaxBytes = 16777215;
const unsigned int kErrorFontSize = 12;

// Defaults of the look-ups made once: a look-up then makes no variant.
struct Defaults {
    const PVariant none;
    const PVariant no{false};
    const PVariant zero{0};
    const PVariant minusOne{-1};
    const PVariant noText{PString()};
};

const Defaults& defaults()
{
    static const Defaults d;
    return d;
}

PString makeWarmUpCharacters()
{
    std::string characters;
    for (char c = '0'; c <= '9'; ++c)
        characters.push_back(c);
    for (char c = 'a'; c <= 'z'; ++c)
        characters.push_back(c);
    for (char c = 'A'; c <= 'Z'; ++c)
        characters.push_back(c);
    for (char c = 0x21; c <= 0x2F; ++c)
        characters.push_back(c);
    for (char c = 0x5B; c <= 0x5F; ++c)
        characters.push_back(c);
    for (char c = 0x7B; c <= 0x7E; ++c)
        characters.push_back(c);
    return PString(characters);
}

// Adds or replaces, for the copies of the type search that may lack a key.
void putValue(PPropertyBag& bag, const PString& key, const PVariant& value)
{
    if (!bag.addValue(key, value))
        bag.setValue(key, value);
}

// setValue, left out where the key already holds this very value (the same kind and content):
// a bag whose values are settled is then not rewritten for nothing. The variant is made only
// when it is stored. `stored` is what the key holds now, read with an empty default; an empty
// answer may be a stored empty value or an absent key, which is left absent.
void replaceText(PPropertyBag& bag, const PString& key, const PVariant& stored, const PString& text)
{
    if (stored.type() == PVariant::vtPString && stored.toPString() == text)
        return;
    if (stored.type() == PVariant::vtEmpty && !bag.contains(key))
        return;
    bag.setValue(key, PVariant(text));
}

int clampSide(int side)
{
    return std::min(std::max(side, 0), kMaxCanvasSide);
}

// A canvas side brought into range in place; an absent side stays absent.
void clampSideValue(PPropertyBag& bag, const PString& key)
{
    const PVariant stored = bag.value(key, defaults().none);
    if (stored.type() == PVariant::vtEmpty && !bag.contains(key))
        return;
    const int side = clampSide(stored.toInt());
    if (stored.type() == PVariant::vtInt && stored.toInt() == side)
        return;
    bag.setValue(key, PVariant(side));
}

} // namespace

const PString& warmUpCharacters()
{
    static const PString characters = makeWarmUpCharacters();
    return characters;
}

PString getCodeValue(const PPropertyBag& settings)
{
    const PString value = settings.value(barcodekeys::CodeValue, defaults().noText).toPString();
    if (value.isEmpty())
        return PString();
    if (settings.value(barcodekeys::InputDataType, defaults().zero).toInt() == 1)
        return PString(player::base642Raw(value.toStdString()));
    return value;
}

int getCodeType(const PPropertyBag& settings)
{
    if (!settings.value(barcodekeys::CodeAuto, defaults().no).toBool())
        return settings.value(barcodekeys::CodeType, defaults().zero).toInt();
    const PString value = getCodeValue(settings);
    if (value.isEmpty())
        return -1;
    PPropertyBag trial = settings;
    putValue(trial, barcodekeys::CodeValue, PVariant(value));
    for (int id = kFirstTypeId; id <= kLastTypeId; ++id) {
        putValue(trial, barcodekeys::CodeType, PVariant(id));
        std::unique_ptr<PAbstractBarcodeGenerator> generator = PBarcodeGeneratorsFactory::getGenerator(id);
        if (!generator)
            continue;
        generator->setSettings(trial);
        if (generator->isValid())
            return generator->type();
    }
    return -1;
}

void normalizeSettings(PPropertyBag* settings)
{
    if (!settings)
        return;
    // Each key is read once: storing CodeValueBase64 changes no other key.
    const int inputDataType = settings->value(barcodekeys::InputDataType, defaults().zero).toInt();
    const PVariant storedValue = settings->value(barcodekeys::CodeValue, defaults().none);
    if (inputDataType == 1)
        putValue(*settings, barcodekeys::CodeValueBase64, storedValue);
    // getCodeValue of the bag as it stands.
    PString value = storedValue.toPString();
    if (value.isEmpty())
        value = PString();
    else if (inputDataType == 1)
        value = PString(player::base642Raw(value.toStdString()));
    replaceText(*settings, barcodekeys::CodeValue, storedValue, value);

    // QR Code takes its own level.
    const int codeType = settings->value(barcodekeys::CodeType, defaults().minusOne).toInt();
    const PVariant storedLevel = settings->value(barcodekeys::ECL, defaults().none);
    const PString level = codeType == 16
                              ? settings->value(barcodekeys::QRErrorCorrectionLevel, defaults().noText).toPString()
                              : storedLevel.toPString();
    replaceText(*settings, barcodekeys::ECL, storedLevel, level);

    clampSideValue(*settings, barcodekeys::Width);
    clampSideValue(*settings, barcodekeys::Height);
}

PImage barcodeImageFromSettings(const PPropertyBag& settings, PError* error)
{
    PImage picture;
    PError failure;
    try {
        const int id = settings.value(barcodekeys::CodeType, defaults().minusOne).toInt();
        std::unique_ptr<PAbstractBarcodeGenerator> generator = PBarcodeGeneratorsFactory::getGenerator(id);
        if (!generator)
            throw makeAddInError(addinerrors::NoGenerator);
        generator->setSettings(settings);
        const PBarcode model = generator->generate();
        std::unique_ptr<PAbstractBarcodeRenderer> renderer = PBarcodeRenderersFactory::getRenderer(model.type());
        if (!renderer)
            throw makeAddInError(addinerrors::NoRenderer);
        renderer->setBarcode(model);
        renderer->setSettings(settings);
        const PImage rendered = renderer->render();
        if (rendered.width() == 0 || rendered.height() == 0)
            throw makeAddInError(addinerrors::EmptyImage);
        picture = rendered;
        if (!rendered.note(PString("ErrorText")).isEmpty())
            throw makeAddInError(addinerrors::ErrorImage);
    } catch (const PError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = makeAddInError(2, PString(e.what()), addinerrors::GenerationStdExceptionLine);
    } catch (...) {
        failure = makeAddInError(2, PString(), addinerrors::GenerationOtherExceptionLine);
    }
    if (error)
        *error = failure;
    return picture;
}

PImage getErrorImage(int code, const PString& text, int width, int height)
{
    const PFontInfo font = PFontInfo::getFontInfo(PString("default"));
    PTextOptions options;
    options.justify = true;
    options.placeholderWidth = 18;
    const long long length = static_cast<long long>(text.size());
    long long w = width;
    if (w < 24 * length)
        w = 24 * length + 2 * (100 - (12 * length) % 100);
    long long h = std::max(height, 36);
    // Beyond this the picture could not be made anyway (it would be a null picture).
    w = std::min<long long>(w, 0x7FFFFFFF);
    PImage picture(static_cast<unsigned int>(w), static_cast<unsigned int>(h), PColor(0xFFFFFFFFu, PColor::Argb),
                   PImage::Mono1, kErrorImageMaxBytes);
    {
        PPainter painter(&picture);
        painter.setTransform(PTransform<double>::translationTransform(0, static_cast<double>((h - 12) / 2)), false);
        painter.drawText(0, 0, static_cast<int>(w), static_cast<int>(kErrorFontSize), text, font, kErrorFontSize,
                         options);
    }
    picture.setNote(PString("Description"), PString("error image"));
    picture.setNote(PString("ErrorText"), text);
    picture.setNote(PString("ErrorCode"), PString(player::t2s<char>(code)));
    return picture;
}
