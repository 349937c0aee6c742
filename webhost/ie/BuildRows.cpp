/*
 * Holds the constants of each build as plain data. The values are positional, so they must follow
 * the field order of IeBuildConstants.
 */
#include "BuildConstants.h"

namespace iehost {

const IeBuildConstants kLectorinIE64 = {u"LectorinIE64", u"libLectorinIE64.so", u"libLectorinWin64_2_1_0_4.so",
                                        u"Lectorin extension for IE", u"2.1.0.4", true, 2};
const IeBuildConstants kLectorinIE32 = {u"LectorinIE32", u"libLectorinIE32.so", u"libLectorinWin32_2_1_0_4.so",
                                        u"Lectorin extension for IE", u"2.1.0.4", true, 2};
const IeBuildConstants kStribbonIE64 = {u"StribbonIE64", u"libStribbonIE64.so",
                                        u"libStribbonNativeWin64_10_0_2_4.so", u"StribbonNative extension for IE",
                                        u"10.0.2.4", false, 2};
const IeBuildConstants kStribbonIE32 = {u"StribbonIE32", u"libStribbonIE32.so",
                                        u"libStribbonNativeWin32_10_0_2_4.so", u"StribbonNative extension for IE",
                                        u"10.0.2.4", false, 2};

} // namespace iehost
