#include "ExchangeBackup/NodeInfoData.h"

#include "ExchangeBackup/FilterParser.h"

int CNodeInfoData::Reset() {
  for (uint32_t& c : counters_) c = 0;
  estimatedTotal_ = 0;
  spare_ = 0;
  return 1;
}

void CNodeInfoData::Clear() {
  estimatedTotal_ = 0;
  spare_ = 0;
}

uint32_t CNodeInfoData::Estimate(const uint32_t counters[kDepthCount], uint32_t itemsSeen, bool threeLevel) {
  if (counters[0] == 0 && counters[1] == 0 && counters[2] == 0 && counters[3] == 0) return itemsSeen;
  if (threeLevel) return 64 * counters[0] + 8 * counters[1] + counters[2];
  return 128 * counters[0] + 64 * counters[1] + 8 * counters[2] + counters[3];
}

void CNodeInfoData::Parse(bool threeLevel) {
  CFilterParser parser;
  parser.Parse(counters_);  // the counts stand as far as the parser got
  estimatedTotal_ = Estimate(counters_, parser.GetItemCount(), threeLevel);
}
