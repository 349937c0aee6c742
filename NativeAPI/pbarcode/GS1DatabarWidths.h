#ifndef GS1DATABARWIDTHS_H
#define GS1DATABARWIDTHS_H

// The DataBar width routines of ISO/IEC 24724. They are constexpr so that the DataBar
// Omnidirectional character tables are plain compiled-in data, and getRSSwidths writes into
// the caller's array, so concurrent generators never share a result buffer.

// Number of combinations of r out of n.
constexpr int combins(int n, int r)
{
    int minDenom = r, maxDenom = n - r;
    if (n - r <= r) {
        minDenom = n - r;
        maxDenom = r;
    }
    int val = 1;
    int j = 1;
    for (int i = n; i > maxDenom; i--) {
        val *= i;
        if (j <= minDenom) {
            val /= j;
            j++;
        }
    }
    for (; j <= minDenom; j++)
        val /= j;
    return val;
}

// Element widths of the value among the characters of `modules` modules in `elements`
// elements, none wider than `widest`; noNarrow 0 excludes the sets without a one-module element.
constexpr void getRSSwidths(int val, int modules, int elements, int widest, int noNarrow, int* widths)
{
    int narrowMask = 0;
    int n = modules;
    for (int bar = 0; bar < elements - 1; bar++) {
        int elmWidth = 1;
        int subVal = 0;
        narrowMask |= (1 << bar);
        for (;;) {
            subVal = combins(n - elmWidth - 1, elements - bar - 2);
            if (!noNarrow && !narrowMask && (n - elmWidth - (elements - bar - 1) >= elements - bar - 1))
                subVal -= combins(n - elmWidth - (elements - bar), elements - bar - 2);
            if (elements - bar - 1 > 1) {
                int lessVal = 0;
                for (int mxwElement = n - elmWidth - (elements - bar - 2); mxwElement > widest; mxwElement--)
                    lessVal += combins(n - elmWidth - mxwElement - 1, elements - bar - 3);
                subVal -= lessVal * (elements - 1 - bar);
            } else if (n - elmWidth > widest) {
                subVal--;
            }
            val -= subVal;
            if (val < 0)
                break;
            elmWidth++;
            narrowMask &= ~(1 << bar);
        }
        val += subVal;
        n -= elmWidth;
        widths[bar] = elmWidth;
    }
    widths[elements - 1] = n;
}

#endif
