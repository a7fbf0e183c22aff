// The detector's frames: the prepared probe frames, the check of a received frame and the reading of
// the logical device name. Pure functions over the detector record: no reads, no sleeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelmora/detector.h"

namespace kel::detector {

inline constexpr uint8_t kFlag = 0x7E;
inline constexpr uint8_t kControlUa = 0x73;
inline constexpr uint8_t kControlDm = 0x1F;
inline constexpr uint8_t kControlAare = 0x30;     // I-frame N(R) 1, N(S) 0, final
inline constexpr uint8_t kControlGetAnswer = 0x52; // I-frame N(R) 2, N(S) 1, final
inline constexpr uint8_t kPublicClient = 16;
inline constexpr uint8_t kNameMin = 11;
inline constexpr uint8_t kNameMax = 16;

// 16-bit value most significant byte first, and back (the format field).
void w2buff(uint8_t* buffer, uint16_t value);
uint16_t buff2w(const uint8_t* buffer);

// The AARQ and the GET of the logical device name as I-frames (Kel_MeterDetector_make_i_header and
// their prepared information fields), with flags, into the record's buffer.
void aarqMake(Kel_MeterDetector& record, uint8_t address);
void getNameMake(Kel_MeterDetector& record, uint8_t address);

// Checks the bytes collected in the record's buffer: leading flags are dropped (in place), then one
// whole frame with its closing flag must be there, with a two-byte server address, and HCS and FCS
// must leave the FCS-16 good residue. A good frame sets RxLength, RxSegmented and RxControl.
bool meter_rx_frame_ready(Kel_MeterDetector& record);

// The logical device name in a GET answer frame held in the buffer (after meter_rx_frame_ready):
// the octet-string (length byte, then 11 to 16 characters) after the expected response header, or
// nullptr when the frame is not that answer.
const uint8_t* nameInGetAnswer(const Kel_MeterDetector& record);

// Stores the name (length byte and characters, 11 to 16 of them) and the identifiers packed from its
// last 8 characters; the rest of the name field is cleared.
void meter_detector_set_ldn(Kel_MeterDetector& record, const uint8_t* octetString);

}  // namespace kel::detector
