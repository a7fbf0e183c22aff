// The cosemProcess fuzz harness's body, shared with the test that records its seeds from the
// simulator. The input plays the server's answers to one request in flight:
//
//   byte 0: bits 0-3 the request (Scenario), bit 4 HDLC (answers carry E6 E7 00) instead of the
//           wrapper, bit 5 the answers arrive as UI frames (HDLC only)
//   then answers: a 2-byte length (most significant first) and that many bytes, each handed to
//   cosemProcess in turn while it asks for more
//
// The receive buffer is exactly as long as the longest answer (at least 8 bytes; 48 where the next
// block of a SET or ACTION must be built), so a read past a single answer is a read past the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/link.h"
#include "dlms_fuzz_support.h"

namespace kel::fuzz {

enum CosemScenario : uint8_t {
  kScenarioAssociate = 0,         // mode 1, lowest
  kScenarioAssociateHls = 1,      // mode 1, MD5
  kScenarioAssociateCiphered = 2, // mode 3, GMAC, authenticated and encrypted
  kScenarioHlsReplyMd5 = 3,
  kScenarioHlsReplyGmac = 4,      // ciphered
  kScenarioRelease = 5,           // ciphered
  kScenarioGet = 6,               // data, generic form
  kScenarioGetProfile = 7,        // profile buffer, class form
  kScenarioGetList = 8,           // scaler-unit, clock time zone, a generic value
  kScenarioGetCiphered = 9,
  kScenarioSet = 10,
  kScenarioSetBlocks = 11,        // the second of three blocks was sent
  kScenarioAction = 12,
  kScenarioActionList = 13,
  kScenarioCommand = 14,
  kScenarioActionBlocks = 15,     // a parameter block was sent
};

inline const uint8_t kFuzzEk[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
inline const uint8_t kFuzzAk[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
// The client challenge every seed was recorded with.
inline const uint8_t kFuzzChallenge[16] = {'F', 'U', 'Z', 'Z', 'C', 'H', 'A', 'L', 'L', 'E', 'N', 'G', 'E', '0', '0', '1'};

// Runs one input; returns the last code of cosemProcess (0xFFFF when no answer was processed).
inline uint16_t runCosemInput(const uint8_t* data, size_t size) {
  using namespace kel::dlms::stack;
  if (size < 1) return 0xFFFF;
  const uint8_t scenario = data[0] & 0x0F;
  const bool hdlc = (data[0] & 0x10) != 0;
  const bool ui = hdlc && (data[0] & 0x20) != 0;
  size_t longest = 8;
  for (size_t at = 1; at + 2 <= size;) {
    const size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n > size - at) break;
    if (n > longest) longest = n;
    at += n;
  }

  const bool sending = scenario == kScenarioSetBlocks || scenario == kScenarioActionBlocks;
  if (sending && longest < 48) longest = 48;
  CosemPlatform platform{nullptr, fuzzAllocate, fuzzRelease, nullptr};
  static CosemClientCtx ctx;
  if (initClient(&ctx, &platform, 100, 20, 64, longest, hdlc ? kTransportHdlcBuffer8 : kTransportWrapperA, 1) == nullptr) {
    return 0xFFFF;
  }
  static const uint8_t secret[] = "1234567812345678";
  static const uint8_t title[8] = {'K', 'E', 'L', 'P', 'R', 'O', 'B', 'E'};
  static const uint8_t ln[6] = {1, 0, 99, 1, 0, 255};
  static const CosemValue parameter = {nullptr, 0, 0};
  CosemAttributeDescriptor items[3] = {};
  items[0].logicalName = items[1].logicalName = items[2].logicalName = ln;
  CosemRequestList one{1, items, 0}, three{3, items, 1};
  const bool ciphered = scenario == kScenarioAssociateCiphered || scenario == kScenarioHlsReplyGmac ||
                        scenario == kScenarioRelease || scenario == kScenarioGetCiphered;
  const uint8_t mechanism = scenario == kScenarioAssociateHls || scenario == kScenarioHlsReplyMd5 ? 3
                            : scenario == kScenarioAssociateCiphered || scenario == kScenarioHlsReplyGmac ? 5
                                                                                                          : 0;
  setParamsAARQ(&ctx, ciphered ? 3 : 1, mechanism, kFuzzAk, kFuzzEk, nullptr, ciphered ? 3 : 0, 12, title, secret, 16,
                static_cast<uint16_t>(longest < 0xFFFF ? longest : 0xFFFF), 0x001E1D, 0, 0);
  memcpy(ctx.clientChallenge, kFuzzChallenge, 16);
  ctx.clientChallengeLength = 16;
  memcpy(ctx.serverSystemTitle, "KELPEER1", 8);
  ctx.connected = 2;
  switch (scenario) {
    case kScenarioAssociate:
    case kScenarioAssociateHls:
    case kScenarioAssociateCiphered:
      ctx.connected = 1;
      ctx.outstanding = kServiceAssociate;
      break;
    case kScenarioHlsReplyMd5:
    case kScenarioHlsReplyGmac:
      ctx.connected = 1;
      ctx.outstanding = kServiceHlsReply;
      break;
    case kScenarioRelease:
      ctx.outstanding = kServiceRelease;
      break;
    case kScenarioGet:
    case kScenarioGetCiphered:
      items[0].classId = 1;
      items[0].attributeId = 0x82;
      getData(&ctx, &one, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
      ctx.request = &one;
      ctx.outstanding = kServiceGet;
      break;
    case kScenarioGetProfile:
      items[0].classId = 7;
      items[0].attributeId = 2;
      getData(&ctx, &one, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
      ctx.request = &one;
      ctx.outstanding = kServiceGet;
      break;
    case kScenarioGetList:
      items[0].classId = 3;
      items[0].attributeId = 3;
      items[1].classId = 8;
      items[1].attributeId = 3;
      items[2].classId = 1;
      items[2].attributeId = 0x82;
      getData(&ctx, &three, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
      ctx.request = &three;
      ctx.outstanding = kServiceGet;
      break;
    case kScenarioSet:
    case kScenarioSetBlocks:
      items[0].classId = 1;
      items[0].attributeId = 2;
      items[0].value = &parameter;
      setData(&ctx, &one, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
      ctx.request = &one;
      ctx.outstanding = kServiceSet;
      ctx.lastSetBlockSent = scenario == kScenarioSet ? 1 : 0;
      if (scenario == kScenarioSetBlocks) {  // 24 bytes of data, 16 sent in two blocks
        memset(ctx.blockBuffer, 0x09, 24);
        ctx.blockDataTotal = 24;
        ctx.blockDataSent = 16;
        ctx.blockSent = 2;
      }
      break;
    case kScenarioAction:
    case kScenarioActionBlocks:
      items[0].classId = 8192;
      items[0].attributeId = 1;
      executeAction(&ctx, &one, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
      ctx.request = &one;
      ctx.outstanding = kServiceAction;
      ctx.lastSetBlockSent = scenario == kScenarioAction ? 1 : 0;
      if (scenario == kScenarioActionBlocks) {  // 24 bytes of parameters, 12 sent in one block
        memset(ctx.blockBuffer, 0x09, 24);
        ctx.blockDataTotal = 24;
        ctx.blockDataSent = 12;
        ctx.blockSent = 1;
      }
      break;
    case kScenarioActionList:
      for (auto& item : items) item.classId = 8192, item.attributeId = 1;
      executeAction(&ctx, &three, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
      ctx.request = &three;
      ctx.outstanding = kServiceAction;
      ctx.lastSetBlockSent = 1;
      break;
    default: {
      static uint8_t response[256];
      ctx.outstanding = kServiceCommand;
      ctx.commandOut = response;
      ctx.commandCapacity = sizeof response;
      break;
    }
  }
  ctx.invokeIdAndPriority = 0xC1;
  ctx.requestSecurityControl = ciphered ? 0x30 : 0;
  ctx.securityControl = ctx.requestSecurityControl;

  uint16_t rc = 0xFFFF;
  for (size_t at = 1; at + 2 <= size;) {
    const size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n > size - at) break;
    uint8_t* into = ui ? ctx.uiBuffer : ctx.rxApdu;
    memcpy(into, data + at, n);
    at += n;
    ctx.rxFromUi = ui ? 1 : 0;
    ctx.messageLength = n;
    ctx.rxComplete = 1;
    rc = cosemProcess(&ctx);
    if (rc != kReadOn1 && rc != kReadOn2 && rc != kNotificationSkipped && rc != kSendNext) break;
  }
  ctx.request = nullptr;
  ctx.commandOut = nullptr;
  closeClient(&ctx);
  return rc;
}

}  // namespace kel::fuzz
