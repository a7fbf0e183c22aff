// SPODES client: identification objects (class 1 data objects of group 0.0.96.1 and 0.0.42.0.0.255),
// the maker's production record and the per-port protocol switch read, with the cached logical device
// name and communication version other operations consult.
#include <cstring>

#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

// Index of the terminator in the cached communication version.
constexpr uint8_t kCommunicationVersionMax = KEL_SPODES_VERSION_SIZE - 1;

// Attribute 2 of a class 1 data object at the given logical name.
Kel_Dlms_CosemObject data(std::initializer_list<uint8_t> ln) { return cosem(1, ln, 2); }
const Kel_Dlms_CosemObject kLogicalDeviceName = data({0, 0, 42, 0, 0, 255});

// The last answer as text: a visible-string, UTF8-string or octet-string, zero-terminated. cut: longer
// texts are cut to the capacity; else a text that does not fit gives KEL_E_TOO_BIG.
uint32_t answerText(Kel_Spodes_Client* ctx, char* text, uint32_t capacity, bool cut) {
  // Zeroed first, so the buffer stays zero-terminated on every return.
  std::memset(text, 0, capacity);
  Kel_Dlms_ValueParams v{};
  const uint32_t r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
  if (KEL_FAILED(r)) return r;
  // Numbers and other types are refused with KEL_E_NOT_READY.
  if (v.Tag != KEL_DLMS_TAG_VISIBLE_STRING && v.Tag != KEL_DLMS_TAG_UTF8_STRING && v.Tag != KEL_DLMS_TAG_OCTET_STRING) {
    return KEL_E_NOT_READY;
  }
  uint32_t n = v.Length;
  // The terminator needs one byte. With capacity 20, a 25-byte text gives 19 bytes when cut and
  // KEL_E_TOO_BIG otherwise; a 20-byte text is too big as well.
  if (n >= capacity) {
    if (!cut) return KEL_E_TOO_BIG;
    n = capacity - 1;
  }
  if (n > 0) std::memcpy(text, v.Data, n);
  return KEL_OK;
}

uint32_t readText(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, char* text, uint32_t capacity, bool cut) {
  const uint32_t r = readStrict(ctx, object);
  if (KEL_FAILED(r)) return r;
  return answerText(ctx, text, capacity, cut);
}

uint32_t textOperation(Kel_Spodes_Client* ctx, std::initializer_list<uint8_t> ln, char* text, uint32_t capacity,
                       bool cut = false) {
  // Shared check and lock for the text identification reads; cut defaults to refusing texts that
  // are too long.
  if (ctx == nullptr || text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] { return readText(ctx, data(ln), text, capacity, cut); });
}

uint32_t textOrBytesOperation(Kel_Spodes_Client* ctx, std::initializer_list<uint8_t> ln, char* buffer,
                              uint32_t capacity, uint32_t minimum) {
  // Each object has its own smallest accepted capacity, passed by the caller as minimum.
  if (ctx == nullptr || buffer == nullptr || capacity == 0 || capacity < minimum) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    const uint32_t r = readStrict(ctx, data(ln));
    return KEL_FAILED(r) ? r : answerTextOrBytes(ctx, buffer, capacity);
  });
}

// Reads the name into the caller's buffer and caches it in ctx, so ensureIdentity reads it only
// once.
uint32_t readLogicalDeviceName(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  uint32_t r = readStrict(ctx, kLogicalDeviceName);
  if (KEL_FAILED(r)) return r;
  r = answerTextOrBytes(ctx, text, capacity);
  if (KEL_FAILED(r)) return r;
  std::memset(ctx->LogicalDeviceName, 0, sizeof ctx->LogicalDeviceName);
  // At most KEL_SPODES_LOGICAL_NAME_SIZE - 1 bytes are copied, after the zeroing, so the cache is
  // always terminated.
  std::memcpy(ctx->LogicalDeviceName, text, strnlen(text, KEL_SPODES_LOGICAL_NAME_SIZE - 1));
  return KEL_OK;
}

}  // namespace

// Tries 0.0.96.1.8 first; if the meter answers with a nonzero result, it reads 0.0.96.1.3 instead
// and records that the fallback was used.
uint32_t readCommunicationVersion(Kel_Spodes_Client* ctx) {
  char text[KEL_SPODES_VERSION_SIZE] = {};
  uint8_t result = 0xFF;
  uint32_t r = read(ctx, data({0, 0, 96, 1, 8, 255}), &result);
  if (KEL_FAILED(r)) return r;
  uint32_t fallback = 0;
  if (result != 0) {
    r = readStrict(ctx, data({0, 0, 96, 1, 3, 255}));
    if (KEL_FAILED(r)) return r;
    fallback = 1;
  }
  // Either object is answered into the same text, which is cut to fit.
  r = answerText(ctx, text, sizeof text, true);  // at most 19 characters
  if (KEL_FAILED(r)) return r;
  std::memcpy(ctx->CommunicationVersion, text, sizeof text);
  ctx->CommunicationVersion[kCommunicationVersionMax] = '\0';
  ctx->VersionFromFallback = fallback;
  return KEL_OK;
}

// Reads only what is not cached yet; an empty cached field means not read, so a meter answering an
// empty text is asked again next time.
uint32_t ensureIdentity(Kel_Spodes_Client* ctx) {
  if (ctx->LogicalDeviceName[0] == '\0') {
    char name[KEL_SPODES_LOGICAL_NAME_SIZE];
    const uint32_t r = readLogicalDeviceName(ctx, name, sizeof name);
    if (KEL_FAILED(r)) return r;
  }
  if (ctx->CommunicationVersion[0] == '\0') return readCommunicationVersion(ctx);
  return KEL_OK;
}

}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

KEL_API uint32_t Kel_Spodes_Client_ReadLogicalDeviceName(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  // The buffer must be able to take the whole cached name.
  if (ctx == nullptr || text == nullptr || capacity < KEL_SPODES_LOGICAL_NAME_SIZE) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] { return readLogicalDeviceName(ctx, text, capacity); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadSerialNumber(Kel_Spodes_Client* ctx, char* buffer, uint32_t capacity) {
  return textOrBytesOperation(ctx, {0, 0, 96, 1, 0, 255}, buffer, capacity, 1);
}

KEL_API uint32_t Kel_Spodes_Client_ReadMeterType(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  return textOperation(ctx, {0, 0, 96, 1, 1, 255}, text, capacity);
}

KEL_API uint32_t Kel_Spodes_Client_ReadVersionMetrologicalSoft(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  return textOperation(ctx, {0, 0, 96, 1, 2, 255}, text, capacity);
}

KEL_API uint32_t Kel_Spodes_Client_ReadCommunicateVersion(Kel_Spodes_Client* ctx) {
  // Always reads from the meter and replaces the cached version, unlike ensureIdentity.
  return operate(ctx, [&] { return readCommunicationVersion(ctx); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadVersionCommunicationSoft(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  if (ctx == nullptr || text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    const uint32_t r = readCommunicationVersion(ctx);
    if (KEL_FAILED(r)) return r;
    // The text is taken from the refreshed cache; it is cleared here, after the read, and stays
    // empty if the version does not fit.
    std::memset(text, 0, capacity);
    const size_t n = strnlen(ctx->CommunicationVersion, sizeof ctx->CommunicationVersion);
    if (n >= capacity) return KEL_E_TOO_BIG;
    std::memcpy(text, ctx->CommunicationVersion, n);
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadCreateDate(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  return textOperation(ctx, {0, 0, 96, 1, 4, 255}, text, capacity);
}

KEL_API uint32_t Kel_Spodes_Client_ReadSerialRemoteControl(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  return textOperation(ctx, {0, 0, 96, 1, 5, 255}, text, capacity);
}

KEL_API uint32_t Kel_Spodes_Client_ReadSpodesSpecifications(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  return textOperation(ctx, {0, 0, 96, 1, 6, 255}, text, capacity);
}

KEL_API uint32_t Kel_Spodes_Client_ReadSpodesLeakageCurrent(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  return textOperation(ctx, {0, 0, 96, 1, 10, 255}, text, capacity, true);
}

KEL_API uint32_t Kel_Spodes_Client_ReadMeterCreater(Kel_Spodes_Client* ctx, char* text, uint32_t capacity) {
  // The same object as the logical device name, but read as text cut to fit and not cached.
  return textOperation(ctx, {0, 0, 42, 0, 0, 255}, text, capacity, true);
}

KEL_API uint32_t Kel_Spodes_Client_ReadMeterCode(Kel_Spodes_Client* ctx, char* buffer, uint32_t capacity) {
  return textOrBytesOperation(ctx, {0, 0, 96, 1, 9, 255}, buffer, capacity, 64);
}

KEL_API uint32_t Kel_Spodes_Client_ReadRealCommunicationSoftwareVersion(Kel_Spodes_Client* ctx, char* buffer,
                                                                        uint32_t capacity) {
  return textOrBytesOperation(ctx, {0, 0, 129, 200, 8, 255}, buffer, capacity, 16);
}

KEL_API uint32_t Kel_Spodes_Client_ReadZephranProductionInfo(Kel_Spodes_Client* ctx, uint8_t* buffer, uint32_t capacity,
                                                             uint32_t* length) {
  // Needs at least 12 bytes for the production record; the buffer is zeroed under the lock before
  // the read.
  if (ctx == nullptr || buffer == nullptr || capacity < 12) return KEL_E_INVALID_ARG;
  if (length != nullptr) *length = 0;
  return operate(ctx, [&] {
    std::memset(buffer, 0, capacity);
    uint32_t r = readStrict(ctx, data({0, 0, 129, 6, 0, 255}));
    if (KEL_FAILED(r)) return r;
    Kel_Dlms_ValueParams v{};
    r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
    if (KEL_FAILED(r)) return r;
    uint32_t n = 0;
    r = Kel_Dlms_Client_GetValue_OctetString(&v, buffer, capacity, &n);
    if (KEL_FAILED(r)) return r;
    if (length != nullptr) *length = n;
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Spodes_Client_WriteZephranProductionInfo(Kel_Spodes_Client* ctx, const uint8_t* bytes,
                                                              uint32_t length) {
  // Accepts 1 to 255 bytes, sent as one octet-string.
  if (ctx == nullptr || bytes == nullptr || length == 0 || length > 255) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    Kel_Dlms_ValueParams v{};
    Kel_Dlms_Client_SetValue_OctetString(&v, bytes, length);
    return writeValue(ctx, data({0, 0, 129, 6, 0, 255}), v);
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadMeterProtocol(Kel_Spodes_Client* ctx, uint8_t port, uint32_t* protocol) {
  // The port, from 0 to 4, is the second byte of the object's logical name.
  if (ctx == nullptr || protocol == nullptr || port > 4) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    const uint32_t r = readStrict(ctx, data({0, port, 129, 0, 0, 255}));
    if (KEL_FAILED(r)) return r;
    double value = -1;
    // Only 0 or 1 is stored; any other answer leaves *protocol unchanged and still returns KEL_OK.
    if (!KEL_FAILED(answerNumber(ctx, &value)) && (value == 0 || value == 1)) *protocol = static_cast<uint32_t>(value);
    return KEL_OK;
  });
}

}  // extern "C"
