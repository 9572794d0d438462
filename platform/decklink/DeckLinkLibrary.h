#pragma once
// The Desktop Video driver's library, loaded once per process on first use:
// "libDeckLinkAPI.so" from the system's library path, or the file
// HV_DECKLINK_LIBRARY names. Without it (or without an entry point) the
// factories give nothing.
#include "platform/decklink/DeckLinkAPI.h"

namespace hv::decklink {

// A new discovery object of the driver, or null.
IDeckLinkDiscovery* createDiscoveryInstance();
// A new video conversion object of the driver, or null.
IDeckLinkVideoConversion* createVideoConversionInstance();

}  // namespace hv::decklink
