/*
 * Three-phase display configuration: the three display lists (main A, main B, auxiliary) as meter item
 * numbers 1..50, their bit masks on the wire, the display periods, and the conversion between meter
 * items and the shared display items (value type and tariff).
 *
 * Main lists: read parameter 0x1B (8 bytes), write parameter 0x01 (8 bytes); bytes 0, 2, 3 hold list A
 * with bases 1, 7, 45 and bytes 4, 6, 7 list B with the same bases; bit k (0..5) enables item base+k.
 * Auxiliary list: read parameter 0x06 sub-byte 2 (16 bytes), write parameter 0x03 (0x04 and 16 bytes);
 * bytes 0-2 items 13..36, byte 3 items 37, 38, 41, 40, 39, 42, 43 (bits 0..6), byte 4 bit 0 item 44.
 * Periods: read parameter 0x1C, write parameter 0x02, 4 bytes each.
 *
 * Client functions block on the meter exchange; Utils functions are pure. Records are the caller's.
 */
#ifndef KELMORA_THREE_PHASE_DISPLAY_H
#define KELMORA_THREE_PHASE_DISPLAY_H

#include "kelmora/three_phase.h"
#include "kelmora/energy_values.h"

KEL_BEGIN_DECLS

#define KEL_ZEPHRAN3PHASE_LCD_LIST_MAX 32u
#define KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX 50u

/* One display list: meter item numbers 1..50 in display order. */
typedef struct Kel_Zephran3Phase_LcdValueTypes {
  uint32_t ValueTypes[KEL_ZEPHRAN3PHASE_LCD_LIST_MAX];
  uint8_t ValueTypesCount; /* 0 to 32 */
} Kel_Zephran3Phase_LcdValueTypes;

/* The meter's three display lists. */
typedef struct Kel_Zephran3Phase_LcdValueParams {
  Kel_Zephran3Phase_LcdValueTypes MainA;     /* items 1..12 and 45..50 */
  Kel_Zephran3Phase_LcdValueTypes MainB;     /* items 1..12 and 45..50 */
  Kel_Zephran3Phase_LcdValueTypes Auxiliary; /* items 13..44 */
} Kel_Zephran3Phase_LcdValueParams;

/* Display periods: byte 0 = FirstPeriod & 0x3F | 0x40 (FlagA) | 0x80 (FlagB), bytes 1-3 = Periods. */
typedef struct Kel_Zephran3Phase_LcdPeriodParams {
  uint32_t FlagA;       /* 0 or 1 */
  uint32_t FlagB;       /* 0 or 1 */
  uint8_t FirstPeriod;  /* 0..63 */
  uint8_t Periods[3];   /* Periods[0] is the display period setting of the meter layer */
} Kel_Zephran3Phase_LcdPeriodParams;

/* Shared item of a meter item into *sharedItem (cleared first; ValueType 0 when the item has none).
 * Null pointer: KEL_E_INVALID_ARG. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetLcdValueParams(uint32_t item, Kel_EnergyShared_LcdValue* sharedItem);
/* Meter item of a shared item, 0 when it has none (or for a null item). *isMain (may be null) is set to 1
 * for items 1..11, else 0. Pure; returns the item number, not a result code. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetLcdValueType(const Kel_EnergyShared_LcdValue* sharedItem,
                                                        uint32_t* isMain);
/* Appends one meter item. Null list: KEL_E_INVALID_ARG; a 33rd item: KEL_E_TOO_BIG (list unchanged). */
KEL_API uint32_t Kel_Zephran3Phase_Utils_AddLcdValueType(Kel_Zephran3Phase_LcdValueTypes* list, uint32_t item);
/* Appends to sharedList the shared item of every item of list that has one. Null pointer:
 * KEL_E_INVALID_ARG; shared list full: KEL_E_TOO_BIG (items appended so far stay). */
KEL_API uint32_t Kel_Zephran3Phase_Utils_AddLcdParams(const Kel_Zephran3Phase_LcdValueTypes* list,
                                                     Kel_EnergyShared_LcdValueList* sharedList);
/* Builds *lists (cleared first) from a shared list: items 1..11 go to list A, the others to the
 * auxiliary list (repeats dropped); list B is set to items 1..5 and 7..11. A shared item without a meter
 * item, or a null pointer: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_AddLcdValueTypes(const Kel_EnergyShared_LcdValueList* sharedList,
                                                         Kel_Zephran3Phase_LcdValueParams* lists);
/* Text for logs: "1,2,25" (items in order); "" for an empty list. Zero-terminated in the caller's text
 * of size bytes, cut short to fit (KEL_E_TOO_BIG then). Null text or list, size 0: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_LcdValueTypesToStr(const Kel_Zephran3Phase_LcdValueTypes* list, char* text,
                                                           uint32_t size);
/* Text for logs: "A=[..] B=[..] Aux=[..]" with each list as above. Errors as above. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_LcdValueParamsToStr(const Kel_Zephran3Phase_LcdValueParams* lists,
                                                            char* text, uint32_t size);

/* Reads all three lists into *lists (cleared first). Errors: KEL_E_INVALID_ARG, KEL_E_METER_REFUSED (an
 * answer of other than 8 / 16 bytes, or a refusal), exchange failures, KEL_STOP_REQUESTED. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdValueParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_Zephran3Phase_LcdValueParams* lists);
/* Only lists A and B (the auxiliary list of *lists is left as it is). */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdValueParams_Main(Kel_Zephran3Phase_Client_Context* ctx,
                                                                 Kel_Zephran3Phase_LcdValueParams* lists);
/* Only the auxiliary list (lists A and B of *lists are left as they are). */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdValueParams_Auxiliary(Kel_Zephran3Phase_Client_Context* ctx,
                                                                      Kel_Zephran3Phase_LcdValueParams* lists);
/* Writes the main lists, then the auxiliary list. An item a list cannot hold (main: 1..12 and 45..50,
 * auxiliary: 13..44) or a count above 32 gives KEL_E_INVALID_ARG before anything is sent. Parameter write
 * failures (KEL_E_ACCESS_DENIED, KEL_E_WRITE_STATUS4, ...), KEL_STOP_REQUESTED. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLcdValueParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                             const Kel_Zephran3Phase_LcdValueParams* lists);
/* Reads the display periods into *periods (cleared first); an answer of other than 4 bytes:
 * KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdPeriodParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                             Kel_Zephran3Phase_LcdPeriodParams* periods);
/* Writes the display periods (FirstPeriod is cut to 6 bits, a non-zero flag sets its bit). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLcdPeriodParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                              const Kel_Zephran3Phase_LcdPeriodParams* periods);

KEL_END_DECLS

#endif
