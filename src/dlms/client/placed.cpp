// Data the setters place for the next write or action: COSEM value trees built in an arena that the
// client obtains at creation, one arena for writes and one for actions. A new placement wipes the
// previous one (it may have held a secret).
#include <cstring>

#include "dlms/client/internal.h"
#include "dlms/stack/axdr.h"

namespace kel::dlms::client {

namespace {

uint32_t unsignedSize(uint8_t tag) {
  switch (tag) {
    case stack::kTagBoolean: case stack::kTagUnsigned: case stack::kTagEnum: return 1;
    case stack::kTagLongUnsigned: return 2;
    case stack::kTagDoubleLongUnsigned: return 4;
    case stack::kTagLong64Unsigned: return 8;
    default: return 0;
  }
}

uint32_t signedSize(uint8_t tag) {
  switch (tag) {
    case stack::kTagInteger: return 1;
    case stack::kTagLong: return 2;
    case stack::kTagDoubleLong: return 4;
    case stack::kTagLong64: return 8;
    default: return 0;
  }
}

// Host-order bytes of the low `size` bytes of value.
void hostBytes(uint64_t value, uint32_t size, uint8_t* out) {
  switch (size) {
    case 1: { const uint8_t v = static_cast<uint8_t>(value); std::memcpy(out, &v, 1); break; }
    case 2: { const uint16_t v = static_cast<uint16_t>(value); std::memcpy(out, &v, 2); break; }
    case 4: { const uint32_t v = static_cast<uint32_t>(value); std::memcpy(out, &v, 4); break; }
    default: std::memcpy(out, &value, 8); break;
  }
}

constexpr int kMaxDepth = 16;

}  // namespace

void clearPlaced(Placed& p) {
  if (p.arena.Base != nullptr && p.arena.Used != 0) {
    volatile uint8_t* v = p.arena.Base;
    for (uint32_t i = 0; i < p.arena.Used; ++i) v[i] = 0;
  }
  p.arena.Used = 0;
  for (auto& s : p.slot) s = nullptr;
  p.secretSlot = 0xFF;
}

void beginPlacement(Placed& p) { clearPlaced(p); }

void* arenaTake(Placed& p, uint32_t size) {
  void* out = nullptr;
  if (KEL_FAILED(Kel_Dlms_Utils_GetMemoryData(&p.arena, size, &out))) return nullptr;
  return out;
}

CosemValue* newValues(Placed& p, uint32_t count) {
  static_assert(alignof(CosemValue) <= 8, "arena blocks are 4-aligned; keep them 8-aligned for values");
  // Keep value records 8-aligned: the arena hands out multiples of 4.
  if ((p.arena.Used & 7u) != 0 && arenaTake(p, 4) == nullptr) return nullptr;
  auto* v = static_cast<CosemValue*>(arenaTake(p, static_cast<uint32_t>(sizeof(CosemValue)) * count));
  if (v != nullptr) std::memset(static_cast<void*>(v), 0, sizeof(CosemValue) * count);
  return v;
}

bool makeNumber(Placed& p, CosemValue* v, uint8_t tag, const void* host, uint32_t size) {
  void* payload = arenaTake(p, size == 0 ? 1 : size);
  if (payload == nullptr) return false;
  std::memcpy(payload, host, size);
  v->type = tag;
  v->length = size;
  v->data = payload;
  return true;
}

bool makeUnsigned(Placed& p, CosemValue* v, uint8_t tag, uint64_t value) {
  const uint32_t size = unsignedSize(tag);
  uint8_t bytes[8];
  hostBytes(value, size, bytes);
  return size != 0 && makeNumber(p, v, tag, bytes, size);
}

bool makeSigned(Placed& p, CosemValue* v, uint8_t tag, int64_t value) {
  const uint32_t size = signedSize(tag);
  uint8_t bytes[8];
  hostBytes(static_cast<uint64_t>(value), size, bytes);
  return size != 0 && makeNumber(p, v, tag, bytes, size);
}

bool makeBytes(Placed& p, CosemValue* v, uint8_t tag, const uint8_t* bytes, uint32_t length, bool copy) {
  v->type = tag;
  v->length = length;
  v->data = const_cast<uint8_t*>(bytes);
  if (copy) {
    void* payload = arenaTake(p, length == 0 ? 1 : length);
    if (payload == nullptr) return false;
    if (length != 0) std::memcpy(payload, bytes, length);
    v->data = payload;
  }
  return true;
}

CosemValue* makeStructure(Placed& p, CosemValue* v, uint8_t tag, uint32_t count) {
  CosemValue* children = newValues(p, count);
  if (children == nullptr) return nullptr;
  v->type = tag;
  v->length = count;
  v->data = children;
  return children;
}

uint32_t fromValueParams(Placed& p, const Kel_Dlms_ValueParams* in, CosemValue* out, int depth) {
  if (depth > kMaxDepth) return KEL_E_TOO_BIG;
  const uint32_t tag = in->Tag;
  if (tag == stack::kTagArray || tag == stack::kTagStructure) {
    if (in->Length != 0 && in->Data == nullptr) return KEL_E_INVALID_ARG;
    CosemValue* children = makeStructure(p, out, static_cast<uint8_t>(tag), in->Length);
    if (children == nullptr) return KEL_E_TOO_BIG;
    const auto* table = static_cast<const Kel_Dlms_ValueParams*>(in->Data);
    for (uint32_t i = 0; i < in->Length; ++i) {
      const uint32_t r = fromValueParams(p, &table[i], &children[i], depth + 1);
      if (KEL_FAILED(r)) return r;
    }
    return KEL_OK;
  }
  if (tag == stack::kTagNull) {
    out->type = stack::kTagNull;
    return KEL_OK;
  }
  const size_t fixed = stack::fixedContentSize(static_cast<uint8_t>(tag));
  const bool string = tag == stack::kTagOctetString || tag == stack::kTagVisibleString ||
                      tag == stack::kTagUtf8String || tag == stack::kTagBitString;
  if (fixed == 0 && !string) return KEL_E_INVALID_ARG;  // compact arrays and tags outside the table
  if (fixed != 0 && in->Length != fixed) return KEL_E_INVALID_ARG;
  const uint64_t bytes = tag == stack::kTagBitString ? (in->Length + 7u) / 8u : in->Length;
  if (bytes != 0 && in->Data == nullptr) return KEL_E_INVALID_ARG;
  // The caller's bytes (or the reference's own storage, when a number was put there) are copied, so a
  // reference copied on the caller's stack cannot leave the tree pointing at a dead copy.
  if (!makeBytes(p, out, static_cast<uint8_t>(tag), static_cast<const uint8_t*>(in->Data),
                 static_cast<uint32_t>(bytes), true)) {
    return KEL_E_TOO_BIG;
  }
  out->length = in->Length;
  return KEL_OK;
}

}  // namespace kel::dlms::client
