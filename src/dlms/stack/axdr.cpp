// A-XDR encoders and decoders of the DLMS data types. See axdr.h for the wire layout and the buffer
// rules; every read below is checked against readEnd first.
#include "dlms/stack/axdr.h"

#include <cstring>

#include "dlms/stack/hooks.h"

namespace kel::dlms::stack {

namespace {

// Nesting deeper than this is refused: a hostile message of nested array tags would otherwise run the
// recursive decoder off the stack.
constexpr int kMaxDepth = 48;

// Encodes CosemValue trees into txApdu as A-XDR and decodes rxApdu bytes back into CosemValue
// trees allocated with plafAlloc2, which freeComplexData releases. Writes go through a cursor at
// txApduLength that stops at apduCapacity, and reads go through a cursor at readPos that stops at
// readEnd. Numbers are kept in host order in memory and big-endian on the wire. A compact array is
// written as one type description followed by the tag-less contents of every element. It is read
// in three steps: populate copies the description into ctx->compactDescription, a first pass over
// the contents counts elements without storing them, and a second pass allocates the elements and
// fills them. Selective-access parameters are also encoded here, picked by class id, attribute and
// selector.
bool isNumber(uint8_t tag) {
  switch (tag) {
    case kTagDoubleLong: case kTagDoubleLongUnsigned: case kTagFloatingPoint: case kTagLong: case kTagLongUnsigned:
    case kTagLong64: case kTagLong64Unsigned: case kTagFloat32: case kTagFloat64:
      return true;
    default:
      return false;
  }
}

bool isString(uint8_t tag) { return tag == kTagOctetString || tag == kTagVisibleString || tag == kTagUtf8String; }

// Big-endian wire bytes to host order and back, for the number types (host byte order of the payload).
void wireToHost(const uint8_t* wire, uint8_t* host, size_t size) {
  // Folds the bytes big-endian into v, so {0x01,0x02} gives 0x0102, then narrows v to the payload
  // width so the host copy has the right size; the default branch handles the 8-byte types.
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v = (v << 8) | wire[i];
  switch (size) {
    case 1: { uint8_t x = static_cast<uint8_t>(v); memcpy(host, &x, 1); break; }
    case 2: { uint16_t x = static_cast<uint16_t>(v); memcpy(host, &x, 2); break; }
    case 4: { uint32_t x = static_cast<uint32_t>(v); memcpy(host, &x, 4); break; }
    default: memcpy(host, &v, 8); break;
  }
}

void hostToWire(const uint8_t* host, uint8_t* wire, size_t size) {
  // Reads the host value at its own width, then writes the low byte last: for size 2 and 0x0102,
  // wire[1]=0x02 and wire[0]=0x01.
  uint64_t v = 0;
  switch (size) {
    case 1: { uint8_t x; memcpy(&x, host, 1); v = x; break; }
    case 2: { uint16_t x; memcpy(&x, host, 2); v = x; break; }
    case 4: { uint32_t x; memcpy(&x, host, 4); v = x; break; }
    default: memcpy(&v, host, 8); break;
  }
  for (size_t i = 0; i < size; ++i) wire[size - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Output cursor over txApdu ----
uint64_t room(const CosemClientCtx* ctx) {
  // Gives 0 instead of wrapping around when the length has already reached or passed the capacity.
  return ctx->txApduLength >= ctx->apduCapacity ? 0 : ctx->apduCapacity - ctx->txApduLength;
}

uint8_t* outAt(CosemClientCtx* ctx) { return ctx->txApdu + ctx->txApduLength; }

// All or nothing: when n exceeds the room, nothing is copied and txApduLength is unchanged. With n
// of zero the call succeeds without touching bytes.
bool put(CosemClientCtx* ctx, const void* bytes, uint64_t n) {
  if (room(ctx) < n) return false;
  if (n) memcpy(outAt(ctx), bytes, n);
  ctx->txApduLength += n;
  return true;
}

bool putByte(CosemClientCtx* ctx, uint8_t b) { return put(ctx, &b, 1); }

bool putLength(CosemClientCtx* ctx, uint64_t value) {
  // Five bytes covers the longest field _cosemEncodeLength produces: one prefix byte plus four
  // value bytes.
  uint8_t field[5];
  return put(ctx, field, _cosemEncodeLength(field, value));
}

bool putU16(CosemClientCtx* ctx, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return put(ctx, b, 2);
}

bool putU32(CosemClientCtx* ctx, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  return put(ctx, b, 4);
}

// Rounds up to whole bytes: 10 bits give 2, 8 give 1, 0 give 0.
uint64_t bitBytes(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// Content of a simple value without its tag (fixed-size types, strings, bit-strings).
uint16_t encodeSimpleContent(const CosemValue* v, CosemClientCtx* ctx) {
  // Fixed-size types come first. Numbers are byte-reversed, while dates, times, booleans and
  // six-byte values are copied exactly as stored.
  const size_t fixed = fixedContentSize(v->type);
  if (fixed != 0) {
    if (v->data == nullptr) return kFailure;
    if (room(ctx) < fixed) return kNoRoom;
    if (isNumber(v->type)) {
      hostToWire(static_cast<const uint8_t*>(v->data), outAt(ctx), fixed);
    } else {
      memcpy(outAt(ctx), v->data, fixed);
    }
    ctx->txApduLength += fixed;
    return kOk;
  }
  if (isString(v->type) || v->type == kTagBitString) {
    // A string length counts bytes, but a bit-string length counts bits: 12 bits write the length
    // field 12 followed by 2 data bytes.
    const uint64_t bytes = v->type == kTagBitString ? bitBytes(v->length) : v->length;
    if (bytes != 0 && v->data == nullptr) return kFailure;
    // Room for both the length field and the data is checked here, so the two unchecked writes
    // below cannot stop partway.
    if (room(ctx) < lengthFieldSize(v->length) + bytes) return kNoRoom;
    putLength(ctx, v->length);
    put(ctx, v->data, bytes);
    return kOk;
  }
  return kOk;  // null-data and types outside the table have no content
}

// Child records of an array or structure are held as one contiguous CosemValue block at data.
const CosemValue* children(const CosemValue* v) { return static_cast<const CosemValue*>(v->data); }

uint16_t encodeValue(const CosemValue* v, CosemClientCtx* ctx, int depth);

// Writes the type-only description of a compact array. An array gives its tag, a two-byte count
// and the description of its first element only, which all its elements share. A structure gives
// its tag, its length and each member's description. Any other type gives just its tag.
uint16_t encodeDescription(const CosemValue* v, CosemClientCtx* ctx, int depth) {
  if (depth > kMaxDepth) return kFailure;
  if (v->type == kTagArray) {
    if (v->length == 0 || v->data == nullptr) return kBadLengthForm;  // an empty array has no element type
    // The array count must fit the two-byte field that follows the tag.
    if (v->length > 0xFFFF) return kFailure;
    // Checks room for the tag and the two-byte count, so the two writes below cannot fail.
    if (room(ctx) < 3) return kNoRoom;
    putByte(ctx, kTagArray);
    putU16(ctx, static_cast<uint16_t>(v->length));
    return encodeDescription(&children(v)[0], ctx, depth + 1);
  }
  if (v->type == kTagStructure) {
    if (v->length != 0 && v->data == nullptr) return kFailure;
    if (room(ctx) < 1 + lengthFieldSize(v->length)) return kNoRoom;
    putByte(ctx, kTagStructure);
    putLength(ctx, v->length);
    for (uint64_t i = 0; i < v->length; ++i) {
      const uint16_t rc = encodeDescription(&children(v)[i], ctx, depth + 1);
      if (rc != kOk) return rc;
    }
    return kOk;
  }
  if (v->type == kTagCompactArray) return kFailure;
  return putByte(ctx, v->type) ? kOk : kNoRoom;
}

// Writes contents with no tags or counts; an array or structure is simply its children's contents
// one after another, as compact-array elements are laid out.
uint16_t encodeContents(const CosemValue* v, CosemClientCtx* ctx, int depth) {
  if (depth > kMaxDepth) return kFailure;
  if (v->type == kTagArray || v->type == kTagStructure) {
    if (v->length != 0 && v->data == nullptr) return kFailure;
    for (uint64_t i = 0; i < v->length; ++i) {
      const uint16_t rc = encodeContents(&children(v)[i], ctx, depth + 1);
      if (rc != kOk) return rc;
    }
    return kOk;
  }
  if (v->type == kTagCompactArray) return kFailure;
  return encodeSimpleContent(v, ctx);
}

// Writes the tag, then the description taken from the first element, then the contents length,
// then every element's contents.
uint16_t encodeCompactArray(const CosemValue* v, CosemClientCtx* ctx, int depth) {
  if (v->length == 0 || v->data == nullptr) return kBadLengthForm;
  if (!putByte(ctx, kTagCompactArray)) return kNoRoom;
  uint16_t rc = encodeDescription(&children(v)[0], ctx, depth + 1);
  if (rc != kOk) return rc;
  uint64_t contents = 0;
  // The length is computed in advance with cosemCalculateEntrySize, not measured from the bytes
  // written, because the length field precedes the contents.
  for (uint64_t i = 0; i < v->length; ++i) contents += cosemCalculateEntrySize(&children(v)[i]);
  if (!putLength(ctx, contents)) return kNoRoom;
  for (uint64_t i = 0; i < v->length; ++i) {
    rc = encodeContents(&children(v)[i], ctx, depth + 1);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// Writes a fully tagged value. Arrays and structures carry their count and fully tagged children,
// while compact arrays use the description form.
uint16_t encodeValue(const CosemValue* v, CosemClientCtx* ctx, int depth) {
  if (depth > kMaxDepth) return kFailure;
  switch (v->type) {
    case kTagNull:
      return putByte(ctx, kTagNull) ? kOk : kNoRoom;
    case kTagArray:
    case kTagStructure: {
      if (v->length != 0 && v->data == nullptr) return kFailure;
      if (room(ctx) < 1 + lengthFieldSize(v->length)) return kNoRoom;
      putByte(ctx, v->type);
      putLength(ctx, v->length);
      for (uint64_t i = 0; i < v->length; ++i) {
        const uint16_t rc = encodeValue(&children(v)[i], ctx, depth + 1);
        if (rc != kOk) return rc;
      }
      return kOk;
    }
    case kTagCompactArray:
      return encodeCompactArray(v, ctx, depth);
    default:
      break;
  }
  // Room for the tag plus the whole content is checked up front, so the tag is never written alone
  // for lack of room.
  const size_t fixed = fixedContentSize(v->type);
  if (fixed != 0) {
    if (room(ctx) < 1 + fixed) return kNoRoom;
  } else if (isString(v->type) || v->type == kTagBitString) {
    const uint64_t bytes = v->type == kTagBitString ? bitBytes(v->length) : v->length;
    if (room(ctx) < 1 + lengthFieldSize(v->length) + bytes) return kNoRoom;
  } else {
    return kOk;  // a type outside the table writes nothing
  }
  // If the content fails (for example a fixed-size value with null data), txApduLength returns to
  // start so no lone tag is left behind.
  const uint64_t start = ctx->txApduLength;
  putByte(ctx, v->type);
  const uint16_t rc = encodeSimpleContent(v, ctx);
  if (rc != kOk) ctx->txApduLength = start;
  return rc;
}

// ---- Input cursor over rxApdu[readPos, readEnd) ----
uint64_t remaining(const CosemClientCtx* ctx) {
  // readEnd is capped at apduCapacity, so a read window set beyond the buffer still cannot read
  // past it.
  const uint64_t end = ctx->readEnd < ctx->apduCapacity ? ctx->readEnd : ctx->apduCapacity;
  return ctx->readPos >= end ? 0 : end - ctx->readPos;
}

const uint8_t* inAt(const CosemClientCtx* ctx) { return ctx->rxApdu + ctx->readPos; }

// Reads a length field; 0 when it is absent, cut short or of an unrecognised form.
bool takeLength(CosemClientCtx* ctx, uint64_t* value) {
  // readPos advances only when a whole length field was decoded.
  const size_t n = _cosemDecodeLength(inAt(ctx), remaining(ctx), value);
  if (n == 0) return false;
  ctx->readPos += n;
  return true;
}

void setNull(CosemValue* out) {
  out->data = nullptr;
  out->type = kTagNull;
  out->length = 0;
}

// Copies `size` message bytes into a fresh payload (numbers reversed into host order).
uint16_t takePayload(CosemClientCtx* ctx, CosemValue* out, uint8_t tag, uint64_t size, uint64_t length) {
  // The whole payload must be present before out is touched or anything is allocated.
  if (remaining(ctx) < size) return kFailure;
  out->type = tag;
  out->length = length;
  out->data = nullptr;
  // A zero-size payload, such as an empty octet-string, succeeds with null data and nothing
  // allocated.
  if (size == 0) return kOk;
  auto* block = static_cast<uint8_t*>(plafAlloc2(ctx, size));
  if (block == nullptr) return kFailure;
  // Only numbers are reversed into host order; strings, dates, times, bit-strings and six-byte
  // values keep their wire byte order.
  if (isNumber(tag)) {
    wireToHost(inAt(ctx), block, size);
  } else {
    memcpy(block, inAt(ctx), size);
  }
  out->data = block;
  ctx->readPos += size;
  return kOk;
}

// A block of count child records, zero-filled (null-data each), attached to out.
uint16_t takeChildren(CosemClientCtx* ctx, CosemValue* out, uint8_t tag, uint64_t count) {
  // length is set only after the block is allocated, so a failed allocation leaves out with no
  // children to walk.
  out->type = tag;
  out->length = 0;
  out->data = nullptr;
  if (count == 0) return kOk;
  auto* block = static_cast<CosemValue*>(plafAlloc2(ctx, count * sizeof(CosemValue)));
  if (block == nullptr) return kFailure;
  out->data = block;
  out->length = count;
  return kOk;
}

uint16_t decodeCompactArray(CosemValue* out, CosemClientCtx* ctx);

uint16_t decodeValue(CosemValue* out, CosemClientCtx* ctx, bool withCompact, int depth) {
  // out starts as null-data. withCompact allows the compact-array and six-byte tags; when it is
  // false those tags consume only the tag byte and give null-data.
  setNull(out);
  if (depth > kMaxDepth) return kFailure;
  if (remaining(ctx) < 1) return kFailure;
  const uint8_t tag = *inAt(ctx);
  ctx->readPos += 1;
  switch (tag) {
    case kTagNull:
      return kOk;
    case kTagArray:
    case kTagStructure: {
      uint64_t count = 0;
      // A bad count field is reported as kBadLengthForm only in withCompact mode; otherwise it is
      // reported as kFailure.
      if (!takeLength(ctx, &count)) return withCompact ? kBadLengthForm : kFailure;
      // Every element takes at least its tag byte: a count the message cannot hold is refused before
      // anything is allocated for it.
      if (count > remaining(ctx)) return kFailure;
      uint16_t rc = takeChildren(ctx, out, tag, count);
      if (rc != kOk) return rc;
      auto* items = static_cast<CosemValue*>(out->data);
      // Decoding stops at the first child that fails and returns that child's code.
      for (uint64_t i = 0; i < count; ++i) {
        rc = decodeValue(&items[i], ctx, withCompact, depth + 1);
        if (rc != kOk) return rc;
      }
      return kOk;
    }
    case kTagBitString: {
      uint64_t bits = 0;
      const size_t n = _cosemDecodeLength(inAt(ctx), remaining(ctx), &bits);
      if (n == 0) {
        out->type = kTagBitString;  // an unrecognised length form reads as an empty bit-string
        return kOk;
      }
      ctx->readPos += n;
      // For example, a length field of 12 bits takes a 2-byte payload while out->length stays 12.
      return takePayload(ctx, out, tag, bitBytes(bits), bits);
    }
    case kTagOctetString:
    case kTagVisibleString:
    case kTagUtf8String: {
      uint64_t length = 0;
      if (!takeLength(ctx, &length)) return kFailure;
      return takePayload(ctx, out, tag, length, length);
    }
    case kTagCompactArray:
      // When compact arrays are not allowed, the contents after the tag are left unread.
      if (!withCompact) return kOk;
      return decodeCompactArray(out, ctx);
    case kTagSixBytes:
      if (!withCompact) return kOk;
      return takePayload(ctx, out, tag, 6, 6);
    default:
      break;
  }
  const size_t fixed = fixedContentSize(tag);
  if (fixed == 0) return kOk;  // tags outside the table: null-data, only the tag consumed
  // For example, a long-unsigned tag takes 2 payload bytes that are byte-reversed into host order.
  return takePayload(ctx, out, tag, fixed, fixed);
}

// ---- Compact array ----
bool descPut(CosemClientCtx* ctx, const uint8_t* bytes, size_t n) {
  // Refuses the whole write rather than storing part of it, so compactDescriptionFill never passes
  // kCompactDescriptionCapacity.
  if (ctx->compactDescriptionFill + n > kCompactDescriptionCapacity) return false;
  memcpy(ctx->compactDescription + ctx->compactDescriptionFill, bytes, n);
  ctx->compactDescriptionFill = static_cast<uint16_t>(ctx->compactDescriptionFill + n);
  return true;
}

// Every element of a compact array takes at least one content byte: null-data, empty arrays and empty
// structures are refused in the description, so a short message can never ask for many records.
bool validElementTag(uint8_t tag) { return tag == kTagBitString || isString(tag) || fixedContentSize(tag) != 0; }

uint16_t populate(CosemClientCtx* ctx, int depth) {
  // Reads a description from the message at readPos, moving readPos past it, and appends a copy to
  // compactDescription.
  if (depth > kMaxDepth || remaining(ctx) < 1) return kFailure;
  const uint8_t tag = *inAt(ctx);
  ctx->readPos += 1;
  if (tag == kTagArray) {
    // An array head is copied as-is: its tag plus the raw two-byte count. A zero count is refused,
    // and only one element description follows.
    if (remaining(ctx) < 2) return kFailure;
    const uint8_t head[3] = {tag, inAt(ctx)[0], inAt(ctx)[1]};
    ctx->readPos += 2;
    if (head[1] == 0 && head[2] == 0) return kFailure;
    if (!descPut(ctx, head, 3)) return kFailure;
    return populate(ctx, depth + 1);
  }
  if (tag == kTagStructure) {
    uint64_t count = 0;
    if (!takeLength(ctx, &count)) return kFailure;
    // Each member description takes at least one message byte, so a count larger than what remains
    // cannot be met.
    if (count == 0 || count > remaining(ctx)) return kFailure;
    // Six bytes hold the tag plus a re-encoded length field of up to five bytes.
    uint8_t head[6] = {tag};
    // The count is re-encoded with _cosemEncodeLength, so the stored copy uses the form
    // decodeByDescription decodes.
    const size_t n = _cosemEncodeLength(head + 1, count);
    if (!descPut(ctx, head, 1 + n)) return kFailure;
    for (uint64_t i = 0; i < count; ++i) {
      const uint16_t rc = populate(ctx, depth + 1);
      if (rc != kOk) return rc;
    }
    return kOk;
  }
  // Leaf types with no content, such as null-data, are refused here, as the validElementTag
  // comment explains.
  if (!validElementTag(tag)) return kFailure;
  return descPut(ctx, &tag, 1) ? kOk : kFailure;
}

// Decodes (store) or skips one element at readPos by the description at *cursor.
uint16_t decodeByDescription(CosemClientCtx* ctx, bool store, CosemValue* out, uint16_t* cursor, int depth) {
  // The cursor walks compactDescription while readPos walks the contents. With store false, out is
  // null, nothing is allocated and bytes are only skipped; the counting pass in decodeCompactArray
  // uses this mode.
  if (out != nullptr) setNull(out);
  if (depth > kMaxDepth || *cursor >= ctx->compactDescriptionFill) return kFailure;
  const uint8_t* desc = ctx->compactDescription;
  const uint8_t tag = desc[(*cursor)++];
  if (tag == kTagArray || tag == kTagStructure) {
    uint64_t count = 0;
    if (tag == kTagArray) {
      if (*cursor + 2 > ctx->compactDescriptionFill) return kFailure;
      // The two stored count bytes are big-endian: 0x00,0x03 gives 3.
      count = (static_cast<uint64_t>(desc[*cursor]) << 8) | desc[*cursor + 1];
      *cursor = static_cast<uint16_t>(*cursor + 2);
    } else {
      const size_t n = _cosemDecodeLength(desc + *cursor, ctx->compactDescriptionFill - *cursor, &count);
      if (n == 0) return kFailure;
      *cursor = static_cast<uint16_t>(*cursor + n);
    }
    CosemValue* items = nullptr;
    if (store) {
      // The count is bounded by the remaining contents before the block is allocated, as in
      // decodeValue.
      if (count > remaining(ctx)) return kFailure;
      const uint16_t rc = takeChildren(ctx, out, tag, count);
      if (rc != kOk) return rc;
      items = static_cast<CosemValue*>(out->data);
    }
    // elementStart marks the first member's description; an array rewinds to it for each element.
    const uint16_t elementStart = *cursor;
    for (uint64_t i = 0; i < count; ++i) {
      // An array repeats one element description; a structure walks its element descriptions in turn.
      if (tag == kTagArray) *cursor = elementStart;
      const uint16_t rc = decodeByDescription(ctx, store, store ? &items[i] : nullptr, cursor, depth + 1);
      if (rc != kOk) return rc;
    }
    return kOk;
  }
  // A leaf's size comes from the table, or from its length field for strings and bit-strings.
  uint64_t size = fixedContentSize(tag);
  uint64_t length = size;
  if (tag == kTagBitString || isString(tag)) {
    uint64_t field = 0;
    if (!takeLength(ctx, &field)) return kFailure;
    length = field;
    size = tag == kTagBitString ? bitBytes(field) : field;
  } else if (tag == kTagNull) {
    return kOk;
  }
  if (remaining(ctx) < size) return kFailure;
  // The skip pass moves readPos past the payload with no allocation, once remaining has been
  // checked.
  if (!store) {
    ctx->readPos += size;
    return kOk;
  }
  return takePayload(ctx, out, tag, size, length);
}

uint16_t decodeCompactArray(CosemValue* out, CosemClientCtx* ctx) {
  // The description buffer is refilled from empty for each compact array.
  ctx->compactDescriptionFill = 0;
  if (cosemPopulateASN1(ctx) != kOk) return kFailure;
  uint64_t contents = 0;
  if (!takeLength(ctx, &contents)) return kFailure;
  if (contents > remaining(ctx)) return kFailure;
  const uint64_t start = ctx->readPos;
  const uint64_t savedEnd = ctx->readEnd;
  // Both passes are confined to the contents. readEnd is restored below on every path, including
  // failures.
  ctx->readEnd = start + contents;  // elements never read past the contents
  uint64_t count = 0;
  uint16_t rc = kOk;
  // Counting pass: with a description of long-unsigned and a contents length of 6, three skips of
  // 2 bytes give a count of 3.
  while (ctx->readPos < ctx->readEnd) {
    const uint64_t before = ctx->readPos;
    rc = cosemDecodeComplexVarValueRefASN1(ctx, 0, nullptr, 1);
    if (rc != kOk) break;
    if (ctx->readPos == before) {  // an element of no bytes would never use up the contents
      rc = kFailure;
      break;
    }
    ++count;
  }
  if (rc == kOk) {
    // Rewinds to the start of the contents so the storing pass walks the same bytes again, now
    // into the allocated elements.
    ctx->readPos = start;
    rc = takeChildren(ctx, out, kTagCompactArray, count);
    if (rc == kOk) {
      auto* items = static_cast<CosemValue*>(out->data);
      for (uint64_t i = 0; i < count && rc == kOk; ++i) rc = cosemDecodeComplexVarValueRefASN1(ctx, 1, &items[i], 1);
    }
  }
  ctx->readEnd = savedEnd;
  // On success readPos ends at the end of the contents. On failure it stays wherever decoding
  // stopped.
  if (rc == kOk) ctx->readPos = start + contents;
  return rc;
}

}  // namespace

// 0 means no fixed content size: strings, bit-strings, containers, null-data and unknown tags all
// return 0.
size_t fixedContentSize(uint8_t tag) {
  switch (tag) {
    case kTagBoolean: case kTagBcd: case kTagInteger: case kTagUnsigned: case kTagEnum:
      return 1;
    case kTagLong: case kTagLongUnsigned:
      return 2;
    case kTagDoubleLong: case kTagDoubleLongUnsigned: case kTagFloatingPoint: case kTagFloat32: case kTagTime:
      return 4;
    case kTagDate:
      return 5;
    case kTagSixBytes:
      return 6;
    case kTagLong64: case kTagLong64Unsigned: case kTagFloat64:
      return 8;
    case kTagDateTime:
      return 12;
    default:
      return 0;
  }
}

// The short form is used below 0x80; otherwise one prefix byte is followed by 1 to 4 value bytes:
// 0x7F takes 1 byte, 0x80 takes 2, 0x100 takes 3.
size_t lengthFieldSize(uint64_t value) {
  if (value < 0x80) return 1;
  if (value <= 0xFF) return 2;
  if (value <= 0xFFFF) return 3;
  if (value <= 0xFFFFFF) return 4;
  return 5;
}

size_t _cosemEncodeLength(uint8_t* out, uint64_t value) {
  if (out == nullptr) return 0;
  if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;  // the field holds at most four bytes
  // For example, 300 (0x12C) needs 3 bytes and is written as 0x82 0x01 0x2C.
  const size_t size = lengthFieldSize(value);
  if (size == 1) {
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  const size_t n = size - 1;
  out[0] = static_cast<uint8_t>(0x80 | n);
  for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
  return size;
}

// 0x82 0x01 0x2C decodes to 300 and returns 3. A prefix naming 0 or more than 4 value bytes, or
// input cut short, returns 0 and consumes nothing.
size_t _cosemDecodeLength(const uint8_t* in, size_t available, uint64_t* value) {
  if (in == nullptr || value == nullptr || available < 1) return 0;
  const uint8_t first = in[0];
  if (first < 0x80) {
    *value = first;
    return 1;
  }
  const size_t n = first & 0x7F;
  if (n < 1 || n > 4 || available < 1 + n) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | in[1 + i];
  *value = v;
  return 1 + n;
}

uint16_t cosemEncodeVarValue(const CosemValue* value, CosemClientCtx* ctx) {
  // Checks the context and its transmit buffer, then encodes fully tagged starting at depth 0.
  if (value == nullptr || ctx == nullptr || ctx->txApdu == nullptr) return kFailure;
  return encodeValue(value, ctx, 0);
}

uint16_t cosemEncodeComplexVarValue(const CosemValue* value, CosemClientCtx* ctx) {
  // Produces the same encoding as cosemEncodeVarValue.
  return cosemEncodeVarValue(value, ctx);
}

uint16_t cosemEncodeCompactArrayVarValue(const CosemValue* value, uint8_t descriptionMode, CosemClientCtx* ctx) {
  if (value == nullptr || ctx == nullptr || ctx->txApdu == nullptr) return kFailure;
  // A non-zero descriptionMode writes only the description; zero writes only the tag-less
  // contents. Neither writes the compact-array tag or the contents length.
  return descriptionMode != 0 ? encodeDescription(value, ctx, 0) : encodeContents(value, ctx, 0);
}

uint16_t cosemEncodeCompactArrayRows(const CosemRow* rows, uint64_t rowCount, CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->txApdu == nullptr) return kFailure;
  // The description is a structure built from the first row's elements only; every row's elements
  // then add to the contents.
  if (rows == nullptr || rowCount == 0 || rows[0].count == 0 || rows[0].elements == nullptr) return kBadLengthForm;
  const uint64_t start = ctx->txApduLength;
  if (!putByte(ctx, kTagCompactArray) || !putByte(ctx, kTagStructure) || !putLength(ctx, rows[0].count)) {
    return kNoRoom;
  }
  for (uint64_t i = 0; i < rows[0].count; ++i) {
    // Members start at depth 1, one level under the structure written above.
    const uint16_t rc = encodeDescription(&rows[0].elements[i], ctx, 1);
    if (rc != kOk) return rc;
  }
  uint64_t contents = 0;
  for (uint64_t r = 0; r < rowCount; ++r) {
    for (uint64_t i = 0; i < rows[r].count; ++i) contents += cosemCalculateEntrySize(&rows[r].elements[i]);
  }
  if (!putLength(ctx, contents)) return kNoRoom;
  const uint64_t contentStart = ctx->txApduLength;
  for (uint64_t r = 0; r < rowCount; ++r) {
    for (uint64_t i = 0; i < rows[r].count; ++i) {
      const uint16_t rc = encodeContents(&rows[r].elements[i], ctx, 1);
      if (rc != kOk) return rc;
    }
  }
  // If no content bytes were written, everything written since start is rolled back and
  // kBadLengthForm is returned.
  if (ctx->txApduLength == contentStart) {
    ctx->txApduLength = start;
    return kBadLengthForm;
  }
  return kOk;
}

// Counts content bytes the way encodeContents writes them: a structure of a long-unsigned and a
// 6-byte octet-string gives 2 + (1 + 6) = 9. Null-data and unknown types count 0.
uint64_t cosemCalculateEntrySize(const CosemValue* value) {
  if (value == nullptr) return 0;
  const size_t fixed = fixedContentSize(value->type);
  if (fixed != 0) return fixed;
  if (isString(value->type)) return lengthFieldSize(value->length) + value->length;
  if (value->type == kTagBitString) return lengthFieldSize(value->length) + bitBytes(value->length);
  if (value->type == kTagArray || value->type == kTagStructure) {
    if (value->data == nullptr) return 0;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < value->length; ++i) sum += cosemCalculateEntrySize(&children(value)[i]);
    return sum;
  }
  return 0;
}

uint16_t _cosemDecodeVarValue(CosemValue* out, CosemClientCtx* ctx) {
  if (out == nullptr || ctx == nullptr || ctx->rxApdu == nullptr) return kFailure;
  // withCompact true accepts compact arrays and six-byte values.
  return decodeValue(out, ctx, true, 0);
}

uint16_t _cosemDecodeComplexVarValue(CosemValue* out, CosemClientCtx* ctx) {
  if (out == nullptr || ctx == nullptr || ctx->rxApdu == nullptr) return kFailure;
  // withCompact false makes compact-array and six-byte tags decode as null-data.
  return decodeValue(out, ctx, false, 0);
}

uint16_t cosemPopulateASN1(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->rxApdu == nullptr) return kFailure;
  // Reads the description starting at readPos in rxApdu.
  return populate(ctx, 0);
}

uint16_t cosemDecodeComplexVarValueRefASN1(CosemClientCtx* ctx, uint8_t store, CosemValue* out, uint8_t first) {
  // store 0 skips one element without allocating; store non-zero requires out.
  if (ctx == nullptr || ctx->rxApdu == nullptr || (store != 0 && out == nullptr)) return kFailure;
  (void)first;  // every call decodes one whole element, from the start of the description
  uint16_t cursor = 0;
  return decodeByDescription(ctx, store != 0, store != 0 ? out : nullptr, &cursor, 0);
}

void setReadWindow(CosemClientCtx* ctx, uint64_t pos, uint64_t end) {
  if (ctx == nullptr) return;
  // pos is not clamped; remaining returns 0 when pos is past the clamped end.
  ctx->readPos = pos;
  ctx->readEnd = end < ctx->apduCapacity ? end : ctx->apduCapacity;
}

namespace {

bool putCaptureObject(CosemClientCtx* ctx, const CosemCaptureObject& o, uint8_t variant) {
  // Variant 1 writes four members: class id, logical name, attribute index as an integer, and data
  // index. Otherwise three members are written: logical name first, then class id, then attribute
  // index as unsigned. The chained && stops at the first write that lacks room, and bytes already
  // written stay.
  if (variant == 1) {
    return putByte(ctx, kTagStructure) && putByte(ctx, 4) && putByte(ctx, kTagLongUnsigned) && putU16(ctx, o.classId) &&
           putByte(ctx, kTagOctetString) && putByte(ctx, 6) && put(ctx, o.logicalName, 6) &&
           putByte(ctx, kTagInteger) && putByte(ctx, static_cast<uint8_t>(o.attributeIndex)) &&
           putByte(ctx, kTagLongUnsigned) && putU16(ctx, o.dataIndex);
  }
  return putByte(ctx, kTagStructure) && putByte(ctx, 3) && putByte(ctx, kTagOctetString) && putByte(ctx, 6) &&
         put(ctx, o.logicalName, 6) && putByte(ctx, kTagLongUnsigned) && putU16(ctx, o.classId) &&
         putByte(ctx, kTagUnsigned) && putByte(ctx, static_cast<uint8_t>(o.attributeIndex));
}

bool putClassAndName(CosemClientCtx* ctx, const CosemClassAndName& o) {
  // Writes a two-member structure of class id and 6-byte logical name.
  return putByte(ctx, kTagStructure) && putByte(ctx, 2) && putByte(ctx, kTagLongUnsigned) && putU16(ctx, o.classId) &&
         putByte(ctx, kTagOctetString) && putByte(ctx, 6) && put(ctx, o.logicalName, 6);
}

}  // namespace

uint16_t cosemEncodeSelParamas(const CosemSelectiveAccess* access, CosemClientCtx* ctx, uint16_t classId,
                               uint8_t attributeId, uint8_t variant) {
  if (access == nullptr || ctx == nullptr || ctx->txApdu == nullptr) return kFailure;
  // In association modes 1 and 3 a presence byte is written first: 0x00 when there is no selector,
  // 0x01 before the selector. In other modes selector 0 writes nothing.
  const bool logicalNames = ctx->associationMode == 1 || ctx->associationMode == 3;
  if (access->selector == 0) {
    if (!logicalNames) return kOk;
    return putByte(ctx, 0x00) ? kOk : kNoRoom;
  }
  if (logicalNames && !putByte(ctx, 0x01)) return kNoRoom;
  if (!putByte(ctx, static_cast<uint8_t>(access->selector))) return kNoRoom;
  // Only the low seven bits of attributeId count: 0x82 is treated as attribute 2.
  const uint8_t attribute = attributeId & 0x7F;
  bool ok = true;
  // Class 7, attribute 2, selector 1 gives a four-member structure: the restricting capture
  // object, from and to values with their tags, then an array of selected capture objects.
  if (classId == 7 && attribute == 2 && access->selector == 1) {
    ok = putByte(ctx, kTagStructure) && putByte(ctx, 4) && putCaptureObject(ctx, access->restrictingObject, variant);
    if (ok) {
      uint16_t rc = encodeValue(&access->fromValue, ctx, 0);
      if (rc == kOk) rc = encodeValue(&access->toValue, ctx, 0);
      if (rc != kOk) return rc;
      if (access->selectedValueCount != 0 && access->selectedValues == nullptr) return kFailure;
      ok = putByte(ctx, kTagArray) && putLength(ctx, access->selectedValueCount);
      // The loop counter is uint8_t, matching the width of the count it compares against.
      for (uint8_t i = 0; ok && i < access->selectedValueCount; ++i) {
        ok = putCaptureObject(ctx, access->selectedValues[i], variant);
      }
    }
  } else if (classId == 7 && attribute == 2 && access->selector == 2) {
    // Selector 2 gives a four-member structure: from/to entry as double-long-unsigned, then
    // from/to selected value as long-unsigned.
    ok = putByte(ctx, kTagStructure) && putByte(ctx, 4) && putByte(ctx, kTagDoubleLongUnsigned) &&
         putU32(ctx, access->fromEntry) && putByte(ctx, kTagDoubleLongUnsigned) && putU32(ctx, access->toEntry) &&
         putByte(ctx, kTagLongUnsigned) && putU16(ctx, access->fromSelectedValue) && putByte(ctx, kTagLongUnsigned) &&
         putU16(ctx, access->toSelectedValue);
  } else if (classId == 12 && (attribute == 2 || attribute == 3) && access->selector == 1) {
    // Class 12 with selector 1 writes just the filter's class id.
    ok = putByte(ctx, kTagLongUnsigned) && putU16(ctx, access->snFilter.classId);
  } else if (classId == 12 && (attribute == 2 || attribute == 3) && access->selector == 2) {
    ok = putClassAndName(ctx, access->snFilter);
  } else if (classId == 15 && attribute == 2 && access->selector == 2) {
    if (access->classIdCount != 0 && access->classIds == nullptr) return kFailure;
    ok = putByte(ctx, kTagArray) && putLength(ctx, access->classIdCount);
    for (uint8_t i = 0; ok && i < access->classIdCount; ++i) {
      ok = putByte(ctx, kTagLongUnsigned) && putU16(ctx, access->classIds[i]);
    }
  } else if (classId == 15 && attribute == 2 && access->selector == 3) {
    if (access->objectCount != 0 && access->objects == nullptr) return kFailure;
    ok = putByte(ctx, kTagArray) && putLength(ctx, access->objectCount);
    for (uint8_t i = 0; ok && i < access->objectCount; ++i) ok = putClassAndName(ctx, access->objects[i]);
  } else if (classId == 15 && attribute == 2 && access->selector == 4) {
    ok = putClassAndName(ctx, access->object);
  } else if (classId == 26 && attribute == 4 && access->selector == 1) {
    ok = putByte(ctx, kTagStructure) && putByte(ctx, 2) && putByte(ctx, kTagDoubleLongUnsigned) &&
         putU32(ctx, access->tableOffset) && putByte(ctx, kTagLongUnsigned) && putU16(ctx, access->tableCount);
  }
  // Any false from a write means the buffer ran out, so it is reported as kNoRoom.
  return ok ? kOk : kNoRoom;
}

void freeComplexData(CosemClientCtx* ctx, CosemValue* value) {
  if (ctx == nullptr || value == nullptr) return;
  // Children are freed depth-first before their own block. Leaves free only their payload. length
  // is reset to 0, but type is left as it was.
  if (value->type == kTagArray || value->type == kTagStructure || value->type == kTagCompactArray) {
    auto* items = static_cast<CosemValue*>(value->data);
    if (items != nullptr) {
      for (uint64_t i = 0; i < value->length; ++i) freeComplexData(ctx, &items[i]);
    }
  }
  if (value->data != nullptr) plafFree2(ctx, &value->data);
  value->length = 0;
}

}  // namespace kel::dlms::stack
