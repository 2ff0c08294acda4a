// The image callback of the Dravix stand-in: what the image's files and its
// volume set ask while an image is written or read.
//
//   7 next volume  the path of the new volume file in the task's image folder,
//                  "<task id as 32 hex digits>_<volume number, 4 digits>.vqi";
//                  the bytes available from the setting VQ_VOLUME_SIZE_LIMIT
//                  (unset or 0: no limit); host value = volume number + 1;
//                  label "Volume <n>"
//   7 end          (volume number 0xFFFFFFFF) answered with 0
//   2 volume path  the task's volume file of that number in the image folder
//                  (found by its volume header), empty when there is none
//   anything else  (destination full 6, read failure 3, cloud full 34, ...)
//                  relayed to the plug-in's message dispatcher, whose answer
//                  (the host's) goes back unchanged; kind 5 without one
//
// The requests arrive on the image's threads (the pipeline's write thread
// among them); the task set-up they read is fixed before the image opens.
#pragma once

#include "ExchangeBackup/VQCallbacks.h"
#include "Platform/Siblings/Dravix/DravixTask.h"

class CDravixImageRequests {
 public:
  CDravixImageRequests(const vq::dravix::TaskSetup* setup, const VQImageCallback* relay, void* const* relayContext)
      : m_setup(setup), m_relay(relay), m_relayContext(relayContext) {}

  // The image callback: `self` is a CDravixImageRequests.
  static DWORD Callback(void* self, DWORD messageId, void* payload);
  DWORD Answer(DWORD messageId, BYTE* payload);

 private:
  DWORD NextVolume(BYTE* payload);
  DWORD VolumePath(BYTE* payload);

  const vq::dravix::TaskSetup* m_setup;
  const VQImageCallback* m_relay;
  void* const* m_relayContext;
};
