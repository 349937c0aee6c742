/*
 * Stores paths as numbered shapes in shared records and reads them back. addRect turns a rectangle
 * into an element and passes it to addElement, which files it under the next number for elementAt
 * to find. An element without a record reads as an empty one, whereas a path without a record is
 * given one on first use.
 */
#include "PPainterPath.h"

namespace {

const PPainterPathElementPrivate& emptyElement()
{
    static const PPainterPathElementPrivate empty;
    return empty;
}

} // namespace

PPainterPathElement::PPainterPathElement() = default;

PPainterPathElement::PPainterPathElement(int pathType, int fillType, const std::vector<PPoint2d<double>>& points)
{
    PPainterPathElementPrivate* p = record();
    p->pathType = pathType;
    p->fillType = fillType;
    p->points = points;
}

const PPainterPathElementPrivate& PPainterPathElement::priv() const
{
    const PPainterPathElementPrivate* p = record();
    return p ? *p : emptyElement();
}

int PPainterPathElement::pathType() const { return priv().pathType; }
int PPainterPathElement::fillType() const { return priv().fillType; }
std::vector<PPoint2d<double>> PPainterPathElement::points() const { return priv().points; }
// Refers into the record itself, so it must not be used after the last element sharing that record
// is gone.
const std::vector<PPoint2d<double>>& PPainterPathElement::pointsRef() const { return priv().points; }

PPainterPath::PPainterPath() = default;

PPainterPathPrivate& PPainterPath::priv() const
{
    PPainterPathPrivate* p = record();
    if (!p) {
        // Even a read may have to create the record, hence the const_cast. The new record goes to
        // this object alone.
        PPainterPath* self = const_cast<PPainterPath*>(this);
        self->d = std::make_shared<PPainterPathPrivate>();
        p = record();
    }
    return *p;
}

// Writes into the shared record: every copy of the path sees the new element.
void PPainterPath::addElement(const PPainterPathElement& element)
{
    PPainterPathPrivate& p = priv();
    const int index = static_cast<int>(p.elements.size());
    p.elements.emplace(index, element);
}

void PPainterPath::addRect(const PRect<double, double>& rect, int fillType)
{
    // Two corners are enough: position (10, 20) with size 30 by 5 gives (10, 20) and (40, 25).
    const std::vector<PPoint2d<double>> points = {
        rect.pos, PPoint2d<double>(rect.pos.x + rect.size.width, rect.pos.y + rect.size.height)};
    addElement(PPainterPathElement(PPainterPathElement::Rect, fillType, points));
}

PPainterPathElement PPainterPath::elementAt(int index) const
{
    const PPainterPathPrivate& p = priv();
    // find adds nothing on a miss; operator[] would insert an element and so shift the number
    // addElement gives next.
    const auto it = p.elements.find(index);
    return it == p.elements.end() ? PPainterPathElement() : it->second;
}

int PPainterPath::elementsCount() const
{
    return static_cast<int>(priv().elements.size());
}
