// Internal to the SPODES meter: the builder that fills the object catalogue, shared by the
// spodes_*.cpp files (one per object group).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dlms/spodes_meter.h"

namespace kel::sim::dlms {

// Writes v as a number of the given type (clamped to its range).
void writeNumber(Writer& out, uint8_t tag, int64_t value);
Value scalerUnitValue(int8_t scaler, uint8_t unit);

class SpodesBuilder {
 public:
  // A register's value at a local time.
  using Source = std::function<int64_t(SpodesMeter&, int64_t localSeconds)>;

  SpodesBuilder(ServerState& state, SpodesMeter& meter);

  // Object groups, in object-list order.
  void clock();
  void identification();
  void registers();
  void profiles();
  void billing();
  void journals();
  void calendar();
  void control();
  void imageTransfer();
  void display();
  void associations();
  void ports();
  // Last: the public and reader clients lose every write and method.
  void restrictClients();

  CosemObject* add(std::unique_ptr<CosemObject> object);
  CosemObject* data(const Obis& ln, const Value& value, uint8_t access = kReadOnly);
  // Class 3 register whose value the model computes at each read.
  CosemObject* measured(const Obis& ln, int8_t scaler, uint8_t unit, uint8_t tag, Source source);
  ProfileGeneric* profile(const Obis& ln, const std::vector<ProfileGeneric::CaptureObject>& columns, uint32_t period,
                          size_t rows, size_t rowBytes);
  // One row holding the scaler_unit of every register column of a profile.
  ProfileGeneric* scalerProfile(const Obis& ln, const std::vector<ProfileGeneric::CaptureObject>& columns);
  CosemObject::Setter periodSetter(SpodesProfile which);

  ServerState& s;
  SpodesMeter* m;
  const SpodesOptions& o;
  std::string logicalDeviceName;
};

}  // namespace kel::sim::dlms
