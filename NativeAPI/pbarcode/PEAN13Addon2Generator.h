#ifndef PEAN13ADDON2GENERATOR_H
#define PEAN13ADDON2GENERATOR_H

#include "PEAN13AddonGenerator.h"

// EAN-13 with a two-digit add-on (type 14): 13 digits with their check digit, then 2.
class PEAN13Addon2Generator : public PEAN13AddonGenerator {
public:
    PEAN13Addon2Generator() : PEAN13AddonGenerator(14, 2) {}
};

#endif
