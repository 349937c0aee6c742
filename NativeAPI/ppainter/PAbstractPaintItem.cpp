/*
 * Stores an item's position, colours, transform and links to other items, leaving the painting
 * itself to subclasses.
 */
#include "PAbstractPaintItem.h"

// Records the upward link only; the parent's list of children changes only through addChild.
PAbstractPaintItem::PAbstractPaintItem(PAbstractPaintItem* parent) : d(new PAbstractPaintItemPrivate)
{
    d->parent = parent;
}

PAbstractPaintItem::~PAbstractPaintItem() = default;

PAbstractPaintItem* PAbstractPaintItem::parent() const { return d->parent; }
void PAbstractPaintItem::setPos(const PPoint2d<double>& pos) { d->pos = pos; }
void PAbstractPaintItem::moveTo(const PPoint2d<double>& pos) { d->pos = pos; }
PPoint2d<double> PAbstractPaintItem::pos() const { return d->pos; }

void PAbstractPaintItem::setPen(const PColor& color) { d->pen = color; }
void PAbstractPaintItem::setBrush(const PColor& color) { d->brush = color; }
PColor PAbstractPaintItem::pen() const { return d->pen; }
PColor PAbstractPaintItem::brush() const { return d->brush; }

void PAbstractPaintItem::setTransform(const PTransform<double>& transform) { d->transform = transform; }
PTransform<double> PAbstractPaintItem::transform() const { return d->transform; }

// A null child is ignored. The child's parent is overwritten, while a former parent's list still
// holds it, so parent() names the latest one.
void PAbstractPaintItem::addChild(PAbstractPaintItem* child)
{
    if (!child)
        return;
    child->d->parent = this;
    d->children.push_back(child);
}

std::list<PAbstractPaintItem*> PAbstractPaintItem::childs() const
{
    return d->children;
}
