#include <gtest/gtest.h>

#include <vector>

#include "PImage.h"
#include "PPainter.h"
#include "PPainterPath.h"
#include "PRectPaintItem.h"
#include "RecordingDevice.h"

namespace {

using paintertest::RecordingDevice;

TEST(PPainterPath, AddRectStoresCornersAndDrawsTruncated)
{
    // Worked example: (1.5, 2.5) size 3 × 4 stores (1.5, 2.5), (4.5, 6.5) and draws (1, 2, 2, 3).
    PPainterPath path;
    path.addRect(PRect<double, double>(1.5, 2.5, 3, 4), 7);
    ASSERT_EQ(path.elementsCount(), 1);
    const PPainterPathElement e = path.elementAt(0);
    EXPECT_EQ(e.pathType(), PPainterPathElement::Rect);
    EXPECT_EQ(e.fillType(), 7);
    ASSERT_EQ(e.points().size(), 2u);
    EXPECT_DOUBLE_EQ(e.pointsRef()[0].x, 1.5);
    EXPECT_DOUBLE_EQ(e.pointsRef()[0].y, 2.5);
    EXPECT_DOUBLE_EQ(e.pointsRef()[1].x, 4.5);
    EXPECT_DOUBLE_EQ(e.pointsRef()[1].y, 6.5);

    RecordingDevice device;
    PPainter painter(&device);
    painter.drawPainterPath(path);
    ASSERT_EQ(device.rects.size(), 1u);
    EXPECT_EQ(device.rects[0].x, 1);
    EXPECT_EQ(device.rects[0].y, 2);
    EXPECT_EQ(device.rects[0].w, 2u);
    EXPECT_EQ(device.rects[0].h, 3u);
}

TEST(PPainterPath, OtherTypesAreSkippedInOrder)
{
    PPainterPath path;
    // Worked example: a path whose element has type 0 draws nothing.
    path.addElement(PPainterPathElement(0, 0, {PPoint2d<double>(0, 0), PPoint2d<double>(5, 5)}));
    path.addElement(PPainterPathElement(PPainterPathElement::Rect, 0, {PPoint2d<double>(1, 1)})); // one point only
    path.addRect(PRect<double, double>(3, 4, 5, 6), 0);
    path.addRect(PRect<double, double>(0, 0, 1, 1), 0);
    EXPECT_EQ(path.elementsCount(), 4);

    RecordingDevice device;
    PPainter painter(&device);
    painter.drawPainterPath(path);
    ASSERT_EQ(device.rects.size(), 2u);
    EXPECT_EQ(device.rects[0].x, 3); // order of adding
    EXPECT_EQ(device.rects[1].x, 0);

    // An index without an element answers an empty element.
    EXPECT_EQ(path.elementAt(9).pathType(), 0);
    EXPECT_TRUE(path.elementAt(-1).points().empty());
}

TEST(PPainterPath, CopiesShare)
{
    PPainterPath a;
    PPainterPath b(a);
    a.addRect(PRect<double, double>(0, 0, 1, 1), 0);
    EXPECT_EQ(b.elementsCount(), 1);

    const std::vector<PPoint2d<double>> points = {PPoint2d<double>(2, 3)};
    PPainterPathElement e(4, 1, points);
    PPainterPathElement shared = e;
    EXPECT_EQ(&shared.pointsRef(), &e.pointsRef());
}

TEST(PRectPaintItem, DrawnWithItsOwnPenBrushAndTransform)
{
    // Worked example: pen and brush 0 draw with brush 0; the painter's brush is the old one afterwards.
    RecordingDevice device;
    PPainter painter(&device);
    painter.setBrush(PColor(0xFF112233u, PColor::Argb));
    painter.setTransform(PTransform<double>::translationTransform(0, 50), false);

    PRectPaintItem item(PRect<double, double>(1.9, 2.9, 3.9, 4.9));
    item.setPos(PPoint2d<double>(40, 40)); // no effect
    // Worked example: translated by (10, 0) it is drawn 10 pixels right, whatever the painter had.
    item.setTransform(PTransform<double>::translationTransform(10, 0));
    painter.drawPaintItem(&item);
    painter.drawRect(0, 0, 1, 1);

    ASSERT_EQ(device.rects.size(), 2u);
    EXPECT_EQ(device.rects[0].x, 11); // hand computation: 1.9 truncated, plus 10
    EXPECT_EQ(device.rects[0].y, 2);
    EXPECT_EQ(device.rects[0].w, 3u);
    EXPECT_EQ(device.rects[0].h, 4u);
    EXPECT_EQ(device.rects[0].pen, 0u);
    EXPECT_EQ(device.rects[0].brush, 0u);
    EXPECT_EQ(device.rects[1].brush, 0xFF112233u);
    EXPECT_EQ(device.rects[1].y, 50); // the painter's transform is back

    // On an image a brush of 0 writes transparent black.
    PImage image(4, 4, PColor(0xFFFFFFFFu, PColor::Argb), PImage::Rgba32, 16777215);
    PPainter imagePainter(&image);
    PRectPaintItem plain(PRect<double, double>(0, 0, 2, 2));
    imagePainter.drawPaintItem(&plain);
    EXPECT_EQ(image.getPixel(1, 1), 0u);
    EXPECT_EQ(image.getPixel(2, 2), 0xFFFFFFFFu);

    imagePainter.drawPaintItem(nullptr); // nothing
}

class ChildItem : public PAbstractPaintItem
{
public:
    explicit ChildItem(PAbstractPaintItem* parent) : PAbstractPaintItem(parent) {}
    PRect<double, double> boundingRect() const override { return PRect<double, double>(); }
    void paint(PPainter*) override {}
};

TEST(PAbstractPaintItem, ChildrenAndParent)
{
    PRectPaintItem root;
    ChildItem child(&root);
    EXPECT_EQ(child.parent(), &root);
    EXPECT_TRUE(root.childs().empty()); // the constructor records the parent only

    root.addChild(nullptr); // worked example: changes nothing
    EXPECT_TRUE(root.childs().empty());

    PRectPaintItem other;
    root.addChild(&child);
    root.addChild(&other);
    root.addChild(&child);
    EXPECT_EQ(other.parent(), &root);
    const std::list<PAbstractPaintItem*> kids = root.childs();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids.back(), &child); // worked example: childs() ends with the added child

    PColor pen(0xFF000001u, PColor::Argb);
    root.setPen(pen);
    pen.setB(5);
    EXPECT_EQ(root.pen().value(PColor::Argb), 0xFF000005u); // the colour is shared
    EXPECT_EQ(root.brush().value(PColor::Argb), 0u);
    EXPECT_TRUE(root.transform().isIdentity());
    root.moveTo(PPoint2d<double>(1, 2));
    EXPECT_DOUBLE_EQ(root.pos().y, 2);
    EXPECT_EQ(root.boundingRect(), (PRect<double, double>()));
}

} // namespace
