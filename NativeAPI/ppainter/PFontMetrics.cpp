/*
 * Gives read access to the font measurements in a shared record.
 */
#include "PFontMetrics.h"

#include <memory>

PFontMetrics::PFontMetrics() = default;

// Takes ownership of record; null gives a zeroed one, whose glyphCount of 0 makes isValid() false.
PFontMetrics::PFontMetrics(PFontMetricsPrivate* record)
    : PSharedDataPtr<PFontMetricsPrivate>(std::shared_ptr<PFontMetricsPrivate>(record ? record : new PFontMetricsPrivate))
{
}

bool PFontMetrics::isValid() const { return d->glyphCount != 0; }
int32_t PFontMetrics::ascender() const { return d->ascender; }
int32_t PFontMetrics::descender() const { return d->descender; }
int32_t PFontMetrics::maxAdvanceWidth() const { return d->maxAdvanceWidth; }
int32_t PFontMetrics::maxAdvanceHeight() const { return d->maxAdvanceHeight; }
const PFontMetricsPrivate* PFontMetrics::getPrivateData() const { return d.get(); }
