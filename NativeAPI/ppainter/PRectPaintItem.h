/*
 * A paint item for one rectangle, which also serves as its bounding rectangle.
 */
#pragma once

#include <memory>

#include "PAbstractPaintItem.h"
#include "PRect.h"

class PRectPaintItem : public PAbstractPaintItem
{
public:
    PRectPaintItem();
    explicit PRectPaintItem(const PRect<double, double>& rect);
    ~PRectPaintItem() override;

    void setRect(const PRect<double, double>& rect);
    PRect<double, double> rect() const;

    PRect<double, double> boundingRect() const override;
    void paint(PPainter* painter) override;

private:
    /* Both constructors allocate it and nothing releases it earlier, so the methods use it
       unchecked. Being a unique_ptr, it also rules out copying the item. */
    std::unique_ptr<PRect<double, double>> m_rect;
};
