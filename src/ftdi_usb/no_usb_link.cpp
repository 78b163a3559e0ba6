// SPDX-License-Identifier: Apache-2.0
// A build without libftdi1 (the cross build): no cable can be opened.
#include "ftdi_usb/usb_link.h"

namespace qxb::ftdi_usb {

ftdi::LinkOpener usb_opener()
{
    return {};
}

}  // namespace qxb::ftdi_usb
