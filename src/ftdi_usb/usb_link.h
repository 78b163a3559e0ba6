// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_USB_USB_LINK_H
#define QXB_FTDI_USB_USB_LINK_H

#include "ftdi/mpsse_link.h"

namespace qxb::ftdi_usb {

// The opener of a real cable through libftdi1; empty in a build without libftdi1, where
// the port says that the build has no FTDI support.
ftdi::LinkOpener usb_opener();

}  // namespace qxb::ftdi_usb

#endif
