/*
 * Declares a layer between PIODevice and concrete devices that adds named parameters; it stays
 * abstract, since the pure virtual byte operations are left to derived classes.
 */
#ifndef PIOCUSTOMDEVICE_H
#define PIOCUSTOMDEVICE_H

#include <memory>

#include "PIODevice.h"
#include "PString.h"
#include "PVariant.h"

struct PIOCustomDevicePrivate;

// A device with a guarded table of named parameters.
class PIOCustomDevice : public PIODevice {
public:
    PIOCustomDevice();
    // Defined in the .cpp, where the private struct is complete, as unique_ptr needs to delete it.
    ~PIOCustomDevice() override;

    void setParameter(const PString& name, const PVariant& value);
    PVariant parameter(const PString& name, const PVariant& defaultValue = PVariant()) const;

private:
    std::unique_ptr<PIOCustomDevicePrivate> d;
};

#endif
