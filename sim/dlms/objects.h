// COSEM object model of the simulated server.
//
// A CosemObject is a class id, a version, a logical name and two tables: attributes and methods.
// An attribute either holds its encoded A-XDR value (read and written as a whole, a write must
// keep the type) or is served by small handlers (get/set functions); a method is a handler. Each
// attribute and method carries an access mode, which a per-client override can change. Adding a
// class means writing a factory (or a subclass) that fills these tables: see makeRegister and
// Clock below.
//
// Handlers run while the server answers: they must not allocate (write into the given Writer,
// keep state in members sized at construction).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dlms/axdr.h"

namespace kel::sim::dlms {

class ServerSim;
struct Association;

using Obis = std::array<uint8_t, 6>;
constexpr Obis obis(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) { return {a, b, c, d, e, f}; }

// Data-Access-Result and Action-Result codes.
enum Result : uint8_t {
  kSuccess = 0,
  kHardwareFault = 1,
  kTemporaryFailure = 2,
  kReadWriteDenied = 3,
  kObjectUndefined = 4,
  kObjectClassInconsistent = 9,
  kObjectUnavailable = 11,
  kTypeUnmatched = 12,
  kScopeOfAccessViolated = 13,
  kDataBlockUnavailable = 14,
  kLongGetAborted = 15,
  kNoLongGetInProgress = 16,
  kLongSetAborted = 17,
  kNoLongSetInProgress = 18,
  kDataBlockNumberInvalid = 19,
  kOtherReason = 250,
};

// Attribute access modes as the association's object list reports them.
enum AttributeAccess : uint8_t { kNoAccess = 0, kReadOnly = 1, kWriteOnly = 2, kReadWrite = 3 };
enum MethodAccess : uint8_t { kNoMethodAccess = 0, kMethodAllowed = 1 };

// What a handler knows about the request it serves.
struct Context {
  ServerSim* server = nullptr;
  Association* association = nullptr;  // null for internal reads (captures)
  uint16_t client = 0;
  int64_t nowMs = 0;
};

// Selective access as received: selector and the encoded access parameters (one Data).
struct Selection {
  uint8_t selector = 0;
  const uint8_t* params = nullptr;
  size_t length = 0;
};

class CosemObject {
 public:
  // Writes the attribute's Data; returns a Result (kSuccess when data was written).
  using Getter = std::function<uint8_t(Context&, const Selection*, Writer&)>;
  // Reads the new value (one Data) from the reader; returns a Result.
  using Setter = std::function<uint8_t(Context&, Reader&)>;
  // params is null when the request carried none; writes return data to ret (nothing written:
  // no return data). Returns an Action-Result.
  using Method = std::function<uint8_t(Context&, Reader*, Writer&)>;

  struct Attribute {
    Getter get;
    Setter set;
    std::vector<uint8_t> value;  // encoded Data of a stored attribute (capacity reserved)
    bool stored = false;
    bool anyType = false;         // a write may change the value's type
    uint8_t access = kReadOnly;
    std::vector<uint8_t> selectors;  // selective access selectors offered
    // Refusals a test injects: a non-zero Data-Access-Result answers every read (write) of the
    // attribute in place of its value, also inside captures, whatever the access rights say.
    uint8_t refuseGet = 0;
    uint8_t refuseSet = 0;
  };
  struct MethodSlot {
    Method call;
    uint8_t access = kMethodAllowed;
    uint8_t refuse = 0;  // non-zero: the Action-Result of every invocation (injected)
  };

  CosemObject(uint16_t classId, uint8_t version, const Obis& logicalName, uint8_t attributeCount,
              uint8_t methodCount = 0);
  virtual ~CosemObject();
  CosemObject(const CosemObject&) = delete;
  CosemObject& operator=(const CosemObject&) = delete;

  uint16_t classId() const { return classId_; }
  uint8_t version() const { return version_; }
  const Obis& logicalName() const { return logicalName_; }
  size_t attributeCount() const { return attributes_.size(); }
  size_t methodCount() const { return methods_.size(); }
  Attribute& attribute(uint8_t index) { return attributes_.at(index - 1u); }
  const Attribute& attribute(uint8_t index) const { return attributes_.at(index - 1u); }
  MethodSlot& method(uint8_t index) { return methods_.at(index - 1u); }

  // Stores a value in attribute index (capacity: room for later writes of larger values).
  void setValue(uint8_t index, const Value& value, size_t capacity = 0);
  void setEncoded(uint8_t index, const uint8_t* data, size_t length, size_t capacity = 0);
  // The stored value of an attribute, decoded (tests and set-up).
  Value value(uint8_t index) const;

  // Access, for all clients (client 0) or for one client address.
  void setAccess(uint8_t attributeIndex, uint8_t access, uint16_t client = 0);
  void setMethodAccess(uint8_t methodIndex, uint8_t access, uint16_t client = 0);
  uint8_t access(uint8_t attributeIndex, uint16_t client) const;
  uint8_t methodAccess(uint8_t methodIndex, uint16_t client) const;

  // The service entry points (no access check: the server checks access first).
  virtual uint8_t get(uint8_t index, Context& ctx, const Selection* selection, Writer& out);
  virtual uint8_t set(uint8_t index, Context& ctx, Reader& value);
  virtual uint8_t invoke(uint8_t index, Context& ctx, Reader* params, Writer& ret);

 protected:
  std::vector<Attribute> attributes_;
  std::vector<MethodSlot> methods_;

 private:
  struct Override {
    uint16_t client;
    uint8_t index;
    bool method;
    uint8_t access;
  };
  uint16_t classId_;
  uint8_t version_;
  Obis logicalName_;
  std::vector<Override> overrides_;
};

// Class 1, data: attribute 2 holds any value.
std::unique_ptr<CosemObject> makeData(const Obis& ln, const Value& value, uint8_t access = kReadOnly);
// Class 3, register: value (attribute 2), scaler and unit (3); method 1 reset sets the value to 0.
std::unique_ptr<CosemObject> makeRegister(const Obis& ln, const Value& value, int8_t scaler, uint8_t unit);
// Class 4, extended register: value, scaler_unit, status (4), capture_time (5); method 1 reset.
std::unique_ptr<CosemObject> makeExtendedRegister(const Obis& ln, const Value& value, int8_t scaler, uint8_t unit,
                                                  const Value& status, const uint8_t captureTime[12]);
// Class 5, demand register: current_average_value (2), last_average_value (3), scaler_unit (4),
// status (5), capture_time (6), start_time_current (7), period (8, seconds), number_of_periods (9);
// methods 1 reset, 2 next_period (the current average becomes the last one).
std::unique_ptr<CosemObject> makeDemandRegister(const Obis& ln, const Value& current, const Value& last, int8_t scaler,
                                                uint8_t unit, uint32_t periodSeconds);
// Class 17, SAP assignment: list of (SAP, logical device name).
std::unique_ptr<CosemObject> makeSapAssignment(const Obis& ln,
                                               const std::vector<std::pair<uint16_t, std::string>>& entries);

// Class 8, clock. The clock runs on the device's time (nowMs of each request) from a local
// wall-clock reading; time zone and status as the attributes hold them.
//   2 time (octet-string 12, deviation from time_zone, status; a write keeps a specified
//   status), 3 time_zone (long, minutes,
//   local + time_zone = UTC), 4 status (unsigned), 5/6 daylight savings begin/end (octet-string
//   12), 7 daylight savings deviation (integer), 8 enabled (boolean), 9 clock_base (enum).
//   Methods 1 adjust_to_quarter, 2 adjust_to_measuring_period, 3 adjust_to_minute,
//   4 adjust_to_preset_time, 5 preset_adjusting_time, 6 shift_time (long, seconds).
class Clock final : public CosemObject {
 public:
  explicit Clock(const Obis& ln = obis(0, 0, 1, 0, 0, 255));
  // Sets the local wall-clock time (seconds since 1970-01-01 of the local calendar) at device
  // time nowMs; nowMs -1 anchors it at the first request the device sees.
  void setLocalTime(int64_t localSeconds, int64_t nowMs);
  int64_t localSeconds(int64_t nowMs) const;
  void stop(int64_t nowMs);  // freezes the clock at its current reading
  void run(int64_t nowMs);
  int16_t timeZone = -180;   // minutes; local + timeZone = UTC
  bool reportDeviation = true;  // false: the time attribute says "deviation not specified"
  uint8_t status = 0x00;
  uint8_t dstBegin[12] = {0xFF, 0xFF, 3, 0xFE, 7, 2, 0, 0, 0, 0x80, 0x00, 0xFF};
  uint8_t dstEnd[12] = {0xFF, 0xFF, 10, 0xFE, 7, 3, 0, 0, 0, 0x80, 0x00, 0xFF};
  int8_t dstDeviation = 60;
  bool dstEnabled = false;
  uint8_t clockBase = 1;       // internal crystal
  uint32_t measuringPeriod = 900;  // seconds, for adjust_to_measuring_period
  int32_t shiftLimit = 900;    // shift_time accepts -shiftLimit..shiftLimit seconds
  int64_t presetTime = -1;     // preset_adjusting_time, local seconds (-1: none)

 private:
  int64_t baseLocal_ = 0;
  mutable int64_t baseMs_ = -1;
  bool running_ = true;
};

// Class 7, profile generic. Rows are kept encoded (one structure each) in a ring sized at
// construction. Attribute 2 (buffer) offers selective access by range (1) and by entry (2);
// rows are presented oldest first. Methods 1 reset and 2 capture (reads every capture object).
class ProfileGeneric final : public CosemObject {
 public:
  struct CaptureObject {
    uint16_t classId;
    Obis logicalName;
    int8_t attribute;
    uint16_t dataIndex;
  };
  // capacity: rows the buffer can hold (profile_entries may be set up to this); rowBytes: the
  // largest encoded row.
  ProfileGeneric(const Obis& ln, std::vector<CaptureObject> captureObjects, uint32_t capturePeriod, size_t capacity,
                 size_t rowBytes = 128);

  const std::vector<CaptureObject>& captureObjects() const { return capture_; }
  uint32_t capturePeriod = 0;
  uint8_t sortMethod = 1;  // fifo
  CaptureObject sortObject = {0, {0, 0, 0, 0, 0, 0}, 0, 0};

  size_t entriesInUse() const { return count_; }
  size_t profileEntries() const { return entries_; }
  // Appends an encoded row (a structure); the oldest row is dropped when the buffer is full.
  // Returns false when the row does not fit a slot.
  bool appendRow(const uint8_t* row, size_t length);
  bool appendRow(const Value& row);
  // Replaces row i (0 = oldest) with another encoded row; false when there is no such row or the
  // row does not fit a slot. Tests put malformed rows in place this way.
  bool setRow(size_t index, const uint8_t* row, size_t length);
  // Row i, 0 = oldest (encoded), and decoded.
  const uint8_t* row(size_t index, size_t& length) const;
  Value rowValue(size_t index) const;
  void clear();
  // Captures one row now from the capture objects.
  uint8_t capture(Context& ctx);

 private:
  uint8_t getBuffer(Context& ctx, const Selection* selection, Writer& out);
  uint8_t writeCaptureObjects(Writer& out) const;
  std::vector<CaptureObject> capture_;
  size_t capacity_;
  size_t rowBytes_;
  size_t entries_;
  std::vector<uint8_t> rows_;
  std::vector<uint16_t> lengths_;
  size_t head_ = 0;  // slot of the oldest row
  size_t count_ = 0;
};

// Class 15, association LN. With clientAddress 0 it describes the association of the client
// that asks (the "current association", 0.0.40.0.0.255); otherwise the association of that
// configured client. Attributes: 2 object_list, 3 associated_partners_id, 4
// application_context_name, 5 xDLMS_context_info, 6 authentication_mechanism_name, 7 secret
// (write only), 8 association_status, 9 security_setup_reference. Methods: 1
// reply_to_HLS_authentication, 2 change_HLS_secret.
class AssociationLn final : public CosemObject {
 public:
  explicit AssociationLn(const Obis& ln = obis(0, 0, 40, 0, 0, 255), uint16_t clientAddress = 0);
  uint16_t clientAddress() const { return client_; }

 private:
  uint16_t client_;
};

// Unit codes used by the default meter (IEC 62056-6-2 unit enumeration).
enum Unit : uint8_t {
  kUnitNone = 255,
  kUnitWatt = 27,
  kUnitVar = 29,
  kUnitVoltAmpere = 28,
  kUnitWattHour = 30,
  kUnitVarHour = 32,
  kUnitVolt = 35,
  kUnitAmpere = 33,
  kUnitHertz = 44,
};

}  // namespace kel::sim::dlms
