/*
 * SPODES display configuration: the items the display can show (capture objects of 7 / 0.0.21.0.1.255)
 * and the items it shows (7 / 0.0.21.0.2.255), as shared display item lists (value type and tariff of
 * each item, kelmora/energy_values.h), and a few display parameters.
 *
 * Display parameters {Type, Value}:
 *   on the maker's meter with its own display settings: 4 the scroll period (attribute 4 of the shown
 *   list), 1 attribute 7, 3 attribute 8; on any other meter: 1 the scroll period (attribute 4);
 *   on every meter that has it: 2 the display mode (1 / 0.0.96.4.1.255 / 2).
 *
 * Every operation runs under the client's lock with its completion step and blocks for its exchanges.
 * Results: KEL_E_INVALID_ARG (null argument, a list of more than 100 items, more than 4 parameters),
 * KEL_E_TOO_BIG (more than 100 items read, more than 50 objects to write), KEL_E_REFUSED (a refused
 * write), the DLMS client's failures.
 */
#ifndef KELMORA_SPODES_DISPLAY_H
#define KELMORA_SPODES_DISPLAY_H

#include "kelmora/spodes.h"

KEL_BEGIN_DECLS

#define KEL_SPODES_LCD_PARAMS_MAX 4u
#define KEL_SPODES_LCD_PARAM_PERIOD 1u       /* scroll period, or attribute 7 on the maker's meter */
#define KEL_SPODES_LCD_PARAM_MODE 2u         /* display mode, 1 / 0.0.96.4.1.255 / 2 */
#define KEL_SPODES_LCD_PARAM_MAKER_B 3u      /* attribute 8 on the maker's meter */
#define KEL_SPODES_LCD_PARAM_MAKER_PERIOD 4u /* scroll period on the maker's meter */

typedef struct Kel_Spodes_LcdParam {
  uint32_t Type;
  uint32_t Value;
} Kel_Spodes_LcdParam;

typedef struct Kel_Spodes_LcdParams {
  Kel_Spodes_LcdParam Params[KEL_SPODES_LCD_PARAMS_MAX];
  uint8_t Count;
} Kel_Spodes_LcdParams;

/* The items the display can show / shows; objects the catalogue does not map are left out. A refused
 * read gives an empty list and success. */
KEL_API uint32_t Kel_Spodes_Client_ReadLcdAllValues(Kel_Spodes_Client* ctx, Kel_EnergyShared_LcdValueList* list);
KEL_API uint32_t Kel_Spodes_Client_ReadLcdActiveValues(Kel_Spodes_Client* ctx, Kel_EnergyShared_LcdValueList* list);
/* Writes the shown items (attribute 3 of 0.0.21.0.2.255): each item becomes its register (value
 * attribute); items without an object are dropped. */
KEL_API uint32_t Kel_Spodes_Client_WriteLcdActiveValues(Kel_Spodes_Client* ctx,
                                                        const Kel_EnergyShared_LcdValueList* list);
KEL_API uint32_t Kel_Spodes_Client_ReadLcdParams(Kel_Spodes_Client* ctx, Kel_Spodes_LcdParams* params);
/* Writes each entry to the attribute it is read from, in order; a type the meter does not have:
 * KEL_E_NOT_OFFERED (nothing of that entry written). */
KEL_API uint32_t Kel_Spodes_Client_WriteLcdParams(Kel_Spodes_Client* ctx, const Kel_Spodes_LcdParams* params);

KEL_END_DECLS

#endif
