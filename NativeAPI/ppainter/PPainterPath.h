#pragma once

#include <map>
#include <vector>

#include "PPoint2d.h"
#include "PRect.h"
#include "PSharedDataPtr.h"

struct PPainterPathElementPrivate
{
    int pathType = 0;
    int fillType = 0;
    std::vector<PPoint2d<double>> points;
};

// One shape of a path. Copies share the record.
class PPainterPathElement : public PSharedDataPtr<PPainterPathElementPrivate>
{
public:
    enum PathType
    {
        Rect = 4 // points[0] top-left corner, points[1] far corner
    };

    PPainterPathElement();
    PPainterPathElement(int pathType, int fillType, const std::vector<PPoint2d<double>>& points);
    PPainterPathElement(const PPainterPathElement& other) = default;
    PPainterPathElement& operator=(const PPainterPathElement& other) = default;
    ~PPainterPathElement() override = default;

    int pathType() const;
    // Stored and handed back; nothing interprets it.
    int fillType() const;
    std::vector<PPoint2d<double>> points() const;
    const std::vector<PPoint2d<double>>& pointsRef() const;

private:
    const PPainterPathElementPrivate& priv() const;
};

struct PPainterPathPrivate
{
    std::map<int, PPainterPathElement> elements;
};

// Ordered shapes, numbered 0 to count - 1 in the order of adding. Copies share the record.
class PPainterPath : public PSharedDataPtr<PPainterPathPrivate>
{
public:
    PPainterPath();
    PPainterPath(const PPainterPath& other) = default;
    PPainterPath& operator=(const PPainterPath& other) = default;
    ~PPainterPath() override = default;

    void addElement(const PPainterPathElement& element);
    void addRect(const PRect<double, double>& rect, int fillType);
    // An index without an element answers an empty element.
    PPainterPathElement elementAt(int index) const;
    int elementsCount() const;

private:
    PPainterPathPrivate& priv() const;
};
