#ifndef PEAN13ADDON5GENERATOR_H
#define PEAN13ADDON5GENERATOR_H

#include "PEAN13AddonGenerator.h"

// EAN-13 with a five-digit add-on (type 15): 13 digits with their check digit, then 5.
class PEAN13Addon5Generator : public PEAN13AddonGenerator {
public:
    PEAN13Addon5Generator() : PEAN13AddonGenerator(15, 5) {}
};

#endif
