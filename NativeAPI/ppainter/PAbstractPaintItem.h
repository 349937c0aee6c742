#pragma once

#include <list>
#include <memory>

#include "PColor.h"
#include "PPoint2d.h"
#include "PRect.h"
#include "PTransform.h"

class PPainter;
class PAbstractPaintItem;

// Never shared. Parent and children are not owned.
struct PAbstractPaintItemPrivate
{
    PAbstractPaintItem* parent = nullptr;
    PPoint2d<double> pos;
    PTransform<double> transform;
    std::list<PAbstractPaintItem*> children;
    PColor pen{0u, PColor::Argb};
    PColor brush{0u, PColor::Argb};
};

// An object that paints itself with its own pen, brush and transform.
class PAbstractPaintItem
{
public:
    explicit PAbstractPaintItem(PAbstractPaintItem* parent = nullptr);
    virtual ~PAbstractPaintItem();

    PAbstractPaintItem(const PAbstractPaintItem&) = delete;
    PAbstractPaintItem& operator=(const PAbstractPaintItem&) = delete;

    virtual PRect<double, double> boundingRect() const = 0;
    virtual void paint(PPainter* painter) = 0;

    PAbstractPaintItem* parent() const;
    void setPos(const PPoint2d<double>& pos);
    void moveTo(const PPoint2d<double>& pos);
    PPoint2d<double> pos() const;

    void setPen(const PColor& color);
    void setBrush(const PColor& color);
    PColor pen() const;
    PColor brush() const;

    void setTransform(const PTransform<double>& transform);
    PTransform<double> transform() const;

    // The same child may be added more than once; children are never painted.
    void addChild(PAbstractPaintItem* child);
    std::list<PAbstractPaintItem*> childs() const;

private:
    std::unique_ptr<PAbstractPaintItemPrivate> d;
};
