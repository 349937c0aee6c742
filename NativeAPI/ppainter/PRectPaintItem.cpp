/*
 * Keeps a rectangle in doubles and paints it through PPainter::drawRect, which takes whole
 * numbers. Painting without a painter does nothing.
 */
#include "PRectPaintItem.h"

#include "PPainter.h"
#include "PPainterPrivate.h"

PRectPaintItem::PRectPaintItem() : m_rect(new PRect<double, double>()) {}

PRectPaintItem::PRectPaintItem(const PRect<double, double>& rect) : m_rect(new PRect<double, double>(rect)) {}

PRectPaintItem::~PRectPaintItem() = default;

void PRectPaintItem::setRect(const PRect<double, double>& rect) { *m_rect = rect; }
PRect<double, double> PRectPaintItem::rect() const { return *m_rect; }
PRect<double, double> PRectPaintItem::boundingRect() const { return *m_rect; }

void PRectPaintItem::paint(PPainter* painter)
{
    if (!painter)
        return;
    // Position and size are truncated separately: x 1.9 with width 2.9 becomes x 1 with width 2,
    // ending at 3 and not at 4.
    painter->drawRect(PPainterPrivate::truncate(m_rect->pos.x), PPainterPrivate::truncate(m_rect->pos.y),
                      PPainterPrivate::truncate(m_rect->size.width), PPainterPrivate::truncate(m_rect->size.height));
}
