#pragma once

// How the station opens an association as a user of a service: its own AE
// title, the peer, and a time limit on every step, so that a peer that does
// not answer never holds a worker longer than the limits.

#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmnet/scu.h>

#include <string_view>

#include "dicom/DicomSender.h"

namespace tovira::dicom {

inline void ConfigureAssociation(DcmSCU& scu, const Peer& peer, std::string_view callingAeTitle,
                                 const SendLimits& limits) {
  QuietDicomLogging();
  scu.setAETitle(std::string(callingAeTitle).c_str());
  scu.setPeerAETitle(peer.aeTitle.c_str());
  scu.setPeerHostName(peer.host.c_str());
  scu.setPeerPort(static_cast<Uint16>(peer.port));
  scu.setConnectionTimeout(limits.connectSeconds);
  scu.setACSETimeout(static_cast<Uint32>(limits.connectSeconds));
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
  scu.setDIMSETimeout(static_cast<Uint32>(limits.replySeconds));
}

}  // namespace tovira::dicom
