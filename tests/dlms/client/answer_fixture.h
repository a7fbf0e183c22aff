// A typed client whose last answer is set from A-XDR bytes and whose placed data is read back as A-XDR
// bytes, both through the stack's own codec, so the value utilities and the interface-class accessors
// are tested without a server: answer bytes in, typed values out; typed values in, request bytes out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlms/client/internal.h"
#include "dlms/stack/axdr.h"
#include "dlms/stack/link.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const char* text) {
  Bytes out;
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string toHex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) {
    snprintf(t, sizeof t, "%02X ", x);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

class AnswerTest : public ::testing::Test {
 protected:
  Kel_Dlms_Client client{};
  ClientState* s = state(&client);
  stack::CosemValue root{};
  std::vector<uint8_t> setArena = std::vector<uint8_t>(kSetArenaBytes);
  std::vector<uint8_t> actionArena = std::vector<uint8_t>(kActionArenaBytes);

  void SetUp() override {
    s->platform.allocate = &allocate;
    s->platform.release = &release;
    // An HDLC context without a port (transport 8): buffers and codec only.
    s->stackCtx = stack::initClient(&s->stack, &s->platform, 1000, 50, 256, 65536, stack::kTransportHdlcBuffer8, 0);
    ASSERT_NE(s->stackCtx, nullptr);
    s->set.arena = Kel_Dlms_MemoryArena{kSetArenaBytes, setArena.data(), 0};
    s->action.arena = Kel_Dlms_MemoryArena{kActionArenaBytes, actionArena.data(), 0};
    clearPlaced(s->set);
    clearPlaced(s->action);
    s->created = kCreatedMark;
  }
  void TearDown() override {
    forget();
    stack::closeClient(s->stackCtx);
  }

  void forget() {
    dropAnswer(*s);
    stack::freeComplexData(s->stackCtx, &root);
    root = stack::CosemValue{};
  }

  // The answer of a GET of classId/attribute: the A-XDR data `bytes`, or a refusal `result`.
  void answer(uint16_t classId, uint8_t attribute, const Bytes& bytes, uint8_t result = 0) {
    forget();
    if (result == 0) {
      memcpy(s->stackCtx->rxApdu, bytes.data(), bytes.size());
      stack::setReadWindow(s->stackCtx, 0, bytes.size());
      ASSERT_EQ(stack::_cosemDecodeVarValue(&root, s->stackCtx), stack::kOk) << toHex(bytes);
    }
    adoptAnswer(*s, result == 0 ? &root : nullptr, result, classId, attribute);
  }
  void answer(uint16_t classId, uint8_t attribute, const char* text) { answer(classId, attribute, hex(text)); }

  // A-XDR bytes of the datum placed for slot `slot` of the write (or action) placement.
  std::string placed(uint8_t slot, bool action = false) {
    const CosemValue* v = (action ? s->action : s->set).slot[slot];
    if (v == nullptr) return "(none)";
    s->stackCtx->txApduLength = 0;
    const uint16_t r = stack::cosemEncodeComplexVarValue(v, s->stackCtx);
    if (r != stack::kOk) return "(encoding failed)";
    return toHex(Bytes(s->stackCtx->txApdu, s->stackCtx->txApdu + s->stackCtx->txApduLength));
  }
};

}  // namespace kel::dlms::client::testing
