#pragma once
// NFC through neard on the system bus: whether a reader is ready, the first record of a tag, and
// writing one text or link record. The methods answer false or none and keep the reason in
// nfcLastError.

#include "corvane_core/support/Task.h"
#include "corvane_ui/devices/DeviceArguments.h"

#include <optional>
#include <string>

namespace cv {

const std::optional<std::string>& nfcLastError();

// GetManagedObjects of "org.neard"; empty (with the last error set) when that fails.
Task<Value> readNeardObjects();
Task<bool> isNfcAvailable();
Task<std::optional<std::string>> readNfcTag();
Task<bool> writeNfcTag(std::string value, std::string language = "en");

// True when the value is an absolute URI whose scheme is one of the thirteen link schemes.
bool isNfcLink(const std::string& value);

// "nfc.isAvailable", "nfc.readTag", "nfc.writeTag".
void registerNfcBindings(const BindingRegistrar& registrar = defaultBindingRegistrar());

void resetNfcForTesting();

} // namespace cv
