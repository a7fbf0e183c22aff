/*
 * Shared values and records: the numbered value types, the value record, instant-value and profile
 * requests and results, the meter passport, the display (LCD) item list, the settings record and the date
 * range, with the small operations on them (value identity encoding, value-type names, sorting, range
 * tests).
 *
 * Every record is a plain fixed-size structure owned by the caller; arrays are embedded and carry a
 * separate unsigned 8-bit count. Nothing here allocates, blocks or locks.
 */
#ifndef KELMORA_ENERGY_VALUES_H
#define KELMORA_ENERGY_VALUES_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"

KEL_BEGIN_DECLS

/* A measured or displayed quantity. Energies are in Wh, varh, VAh; powers in W, var, VA (not kilo-units).
 * Each energy or power block of 24 runs: total import, total export, quadrants 1 to 4, then for phases 1,
 * 2 and 3 in turn: import, export, quadrants 1 to 4. */
typedef uint32_t Kel_EnergyShared_ValueType;

/* Value types 1 to 78 carry a tariff number (tarificated types). */
#define KEL_VT_TARIFICATED_FIRST 1u
#define KEL_VT_TARIFICATED_LAST 78u
/* Highest type with a short label, highest type with a long label. */
#define KEL_VT_SHORT_LABEL_LAST 216u
#define KEL_VT_LONG_LABEL_LAST 222u
/* First type of each block of 24. */
#define KEL_VT_ENERGY_A_BLOCK 1u
#define KEL_VT_ENERGY_R_BLOCK 25u
#define KEL_VT_ENERGY_S_BLOCK 49u
#define KEL_VT_POWER_P_BLOCK 79u
#define KEL_VT_POWER_Q_BLOCK 103u
#define KEL_VT_POWER_S_BLOCK 127u

#define KEL_VT_ENERGY_A_IMPORT              1u /* active energy, Wh; import (+) total */
#define KEL_VT_ENERGY_A_EXPORT              2u /* active energy, Wh; export (-) total */
#define KEL_VT_ENERGY_A_Q1                  3u /* active energy, Wh; quadrant 1 total */
#define KEL_VT_ENERGY_A_Q2                  4u /* active energy, Wh; quadrant 2 total */
#define KEL_VT_ENERGY_A_Q3                  5u /* active energy, Wh; quadrant 3 total */
#define KEL_VT_ENERGY_A_Q4                  6u /* active energy, Wh; quadrant 4 total */
#define KEL_VT_ENERGY_A_PH1_IMPORT          7u /* active energy, Wh; import (+), phase 1 */
#define KEL_VT_ENERGY_A_PH1_EXPORT          8u /* active energy, Wh; export (-), phase 1 */
#define KEL_VT_ENERGY_A_PH1_Q1              9u /* active energy, Wh; quadrant 1, phase 1 */
#define KEL_VT_ENERGY_A_PH1_Q2             10u /* active energy, Wh; quadrant 2, phase 1 */
#define KEL_VT_ENERGY_A_PH1_Q3             11u /* active energy, Wh; quadrant 3, phase 1 */
#define KEL_VT_ENERGY_A_PH1_Q4             12u /* active energy, Wh; quadrant 4, phase 1 */
#define KEL_VT_ENERGY_A_PH2_IMPORT         13u /* active energy, Wh; import (+), phase 2 */
#define KEL_VT_ENERGY_A_PH2_EXPORT         14u /* active energy, Wh; export (-), phase 2 */
#define KEL_VT_ENERGY_A_PH2_Q1             15u /* active energy, Wh; quadrant 1, phase 2 */
#define KEL_VT_ENERGY_A_PH2_Q2             16u /* active energy, Wh; quadrant 2, phase 2 */
#define KEL_VT_ENERGY_A_PH2_Q3             17u /* active energy, Wh; quadrant 3, phase 2 */
#define KEL_VT_ENERGY_A_PH2_Q4             18u /* active energy, Wh; quadrant 4, phase 2 */
#define KEL_VT_ENERGY_A_PH3_IMPORT         19u /* active energy, Wh; import (+), phase 3 */
#define KEL_VT_ENERGY_A_PH3_EXPORT         20u /* active energy, Wh; export (-), phase 3 */
#define KEL_VT_ENERGY_A_PH3_Q1             21u /* active energy, Wh; quadrant 1, phase 3 */
#define KEL_VT_ENERGY_A_PH3_Q2             22u /* active energy, Wh; quadrant 2, phase 3 */
#define KEL_VT_ENERGY_A_PH3_Q3             23u /* active energy, Wh; quadrant 3, phase 3 */
#define KEL_VT_ENERGY_A_PH3_Q4             24u /* active energy, Wh; quadrant 4, phase 3 */
#define KEL_VT_ENERGY_R_IMPORT             25u /* reactive energy, varh; import (+) total */
#define KEL_VT_ENERGY_R_EXPORT             26u /* reactive energy, varh; export (-) total */
#define KEL_VT_ENERGY_R_Q1                 27u /* reactive energy, varh; quadrant 1 total */
#define KEL_VT_ENERGY_R_Q2                 28u /* reactive energy, varh; quadrant 2 total */
#define KEL_VT_ENERGY_R_Q3                 29u /* reactive energy, varh; quadrant 3 total */
#define KEL_VT_ENERGY_R_Q4                 30u /* reactive energy, varh; quadrant 4 total */
#define KEL_VT_ENERGY_R_PH1_IMPORT         31u /* reactive energy, varh; import (+), phase 1 */
#define KEL_VT_ENERGY_R_PH1_EXPORT         32u /* reactive energy, varh; export (-), phase 1 */
#define KEL_VT_ENERGY_R_PH1_Q1             33u /* reactive energy, varh; quadrant 1, phase 1 */
#define KEL_VT_ENERGY_R_PH1_Q2             34u /* reactive energy, varh; quadrant 2, phase 1 */
#define KEL_VT_ENERGY_R_PH1_Q3             35u /* reactive energy, varh; quadrant 3, phase 1 */
#define KEL_VT_ENERGY_R_PH1_Q4             36u /* reactive energy, varh; quadrant 4, phase 1 */
#define KEL_VT_ENERGY_R_PH2_IMPORT         37u /* reactive energy, varh; import (+), phase 2 */
#define KEL_VT_ENERGY_R_PH2_EXPORT         38u /* reactive energy, varh; export (-), phase 2 */
#define KEL_VT_ENERGY_R_PH2_Q1             39u /* reactive energy, varh; quadrant 1, phase 2 */
#define KEL_VT_ENERGY_R_PH2_Q2             40u /* reactive energy, varh; quadrant 2, phase 2 */
#define KEL_VT_ENERGY_R_PH2_Q3             41u /* reactive energy, varh; quadrant 3, phase 2 */
#define KEL_VT_ENERGY_R_PH2_Q4             42u /* reactive energy, varh; quadrant 4, phase 2 */
#define KEL_VT_ENERGY_R_PH3_IMPORT         43u /* reactive energy, varh; import (+), phase 3 */
#define KEL_VT_ENERGY_R_PH3_EXPORT         44u /* reactive energy, varh; export (-), phase 3 */
#define KEL_VT_ENERGY_R_PH3_Q1             45u /* reactive energy, varh; quadrant 1, phase 3 */
#define KEL_VT_ENERGY_R_PH3_Q2             46u /* reactive energy, varh; quadrant 2, phase 3 */
#define KEL_VT_ENERGY_R_PH3_Q3             47u /* reactive energy, varh; quadrant 3, phase 3 */
#define KEL_VT_ENERGY_R_PH3_Q4             48u /* reactive energy, varh; quadrant 4, phase 3 */
#define KEL_VT_ENERGY_S_IMPORT             49u /* apparent energy, VAh; import (+) total */
#define KEL_VT_ENERGY_S_EXPORT             50u /* apparent energy, VAh; export (-) total */
#define KEL_VT_ENERGY_S_Q1                 51u /* apparent energy, VAh; quadrant 1 total */
#define KEL_VT_ENERGY_S_Q2                 52u /* apparent energy, VAh; quadrant 2 total */
#define KEL_VT_ENERGY_S_Q3                 53u /* apparent energy, VAh; quadrant 3 total */
#define KEL_VT_ENERGY_S_Q4                 54u /* apparent energy, VAh; quadrant 4 total */
#define KEL_VT_ENERGY_S_PH1_IMPORT         55u /* apparent energy, VAh; import (+), phase 1 */
#define KEL_VT_ENERGY_S_PH1_EXPORT         56u /* apparent energy, VAh; export (-), phase 1 */
#define KEL_VT_ENERGY_S_PH1_Q1             57u /* apparent energy, VAh; quadrant 1, phase 1 */
#define KEL_VT_ENERGY_S_PH1_Q2             58u /* apparent energy, VAh; quadrant 2, phase 1 */
#define KEL_VT_ENERGY_S_PH1_Q3             59u /* apparent energy, VAh; quadrant 3, phase 1 */
#define KEL_VT_ENERGY_S_PH1_Q4             60u /* apparent energy, VAh; quadrant 4, phase 1 */
#define KEL_VT_ENERGY_S_PH2_IMPORT         61u /* apparent energy, VAh; import (+), phase 2 */
#define KEL_VT_ENERGY_S_PH2_EXPORT         62u /* apparent energy, VAh; export (-), phase 2 */
#define KEL_VT_ENERGY_S_PH2_Q1             63u /* apparent energy, VAh; quadrant 1, phase 2 */
#define KEL_VT_ENERGY_S_PH2_Q2             64u /* apparent energy, VAh; quadrant 2, phase 2 */
#define KEL_VT_ENERGY_S_PH2_Q3             65u /* apparent energy, VAh; quadrant 3, phase 2 */
#define KEL_VT_ENERGY_S_PH2_Q4             66u /* apparent energy, VAh; quadrant 4, phase 2 */
#define KEL_VT_ENERGY_S_PH3_IMPORT         67u /* apparent energy, VAh; import (+), phase 3 */
#define KEL_VT_ENERGY_S_PH3_EXPORT         68u /* apparent energy, VAh; export (-), phase 3 */
#define KEL_VT_ENERGY_S_PH3_Q1             69u /* apparent energy, VAh; quadrant 1, phase 3 */
#define KEL_VT_ENERGY_S_PH3_Q2             70u /* apparent energy, VAh; quadrant 2, phase 3 */
#define KEL_VT_ENERGY_S_PH3_Q3             71u /* apparent energy, VAh; quadrant 3, phase 3 */
#define KEL_VT_ENERGY_S_PH3_Q4             72u /* apparent energy, VAh; quadrant 4, phase 3 */
#define KEL_VT_PERIOD_ENERGY_A_IMPORT      73u /* energy over the period; active import */
#define KEL_VT_PERIOD_ENERGY_A_EXPORT      74u /* energy over the period; active export */
#define KEL_VT_PERIOD_ENERGY_R_IMPORT      75u /* energy over the period; reactive import */
#define KEL_VT_PERIOD_ENERGY_R_EXPORT      76u /* energy over the period; reactive export */
#define KEL_VT_PERIOD_ENERGY_S_IMPORT      77u /* energy over the period; apparent import */
#define KEL_VT_PERIOD_ENERGY_S_EXPORT      78u /* energy over the period; apparent export */
#define KEL_VT_POWER_P_IMPORT              79u /* active power P, W; import (+) */
#define KEL_VT_POWER_P_EXPORT              80u /* active power P, W; export (-) */
#define KEL_VT_POWER_P_Q1                  81u /* active power P, W; quadrant 1 */
#define KEL_VT_POWER_P_Q2                  82u /* active power P, W; quadrant 2 */
#define KEL_VT_POWER_P_Q3                  83u /* active power P, W; quadrant 3 */
#define KEL_VT_POWER_P_Q4                  84u /* active power P, W; quadrant 4 */
#define KEL_VT_POWER_P_PH1_IMPORT          85u /* active power P, W; import (+), phase 1 */
#define KEL_VT_POWER_P_PH1_EXPORT          86u /* active power P, W; export (-), phase 1 */
#define KEL_VT_POWER_P_PH1_Q1              87u /* active power P, W; quadrant 1, phase 1 */
#define KEL_VT_POWER_P_PH1_Q2              88u /* active power P, W; quadrant 2, phase 1 */
#define KEL_VT_POWER_P_PH1_Q3              89u /* active power P, W; quadrant 3, phase 1 */
#define KEL_VT_POWER_P_PH1_Q4              90u /* active power P, W; quadrant 4, phase 1 */
#define KEL_VT_POWER_P_PH2_IMPORT          91u /* active power P, W; import (+), phase 2 */
#define KEL_VT_POWER_P_PH2_EXPORT          92u /* active power P, W; export (-), phase 2 */
#define KEL_VT_POWER_P_PH2_Q1              93u /* active power P, W; quadrant 1, phase 2 */
#define KEL_VT_POWER_P_PH2_Q2              94u /* active power P, W; quadrant 2, phase 2 */
#define KEL_VT_POWER_P_PH2_Q3              95u /* active power P, W; quadrant 3, phase 2 */
#define KEL_VT_POWER_P_PH2_Q4              96u /* active power P, W; quadrant 4, phase 2 */
#define KEL_VT_POWER_P_PH3_IMPORT          97u /* active power P, W; import (+), phase 3 */
#define KEL_VT_POWER_P_PH3_EXPORT          98u /* active power P, W; export (-), phase 3 */
#define KEL_VT_POWER_P_PH3_Q1              99u /* active power P, W; quadrant 1, phase 3 */
#define KEL_VT_POWER_P_PH3_Q2             100u /* active power P, W; quadrant 2, phase 3 */
#define KEL_VT_POWER_P_PH3_Q3             101u /* active power P, W; quadrant 3, phase 3 */
#define KEL_VT_POWER_P_PH3_Q4             102u /* active power P, W; quadrant 4, phase 3 */
#define KEL_VT_POWER_Q_IMPORT             103u /* reactive power Q, var; import (+) */
#define KEL_VT_POWER_Q_EXPORT             104u /* reactive power Q, var; export (-) */
#define KEL_VT_POWER_Q_Q1                 105u /* reactive power Q, var; quadrant 1 */
#define KEL_VT_POWER_Q_Q2                 106u /* reactive power Q, var; quadrant 2 */
#define KEL_VT_POWER_Q_Q3                 107u /* reactive power Q, var; quadrant 3 */
#define KEL_VT_POWER_Q_Q4                 108u /* reactive power Q, var; quadrant 4 */
#define KEL_VT_POWER_Q_PH1_IMPORT         109u /* reactive power Q, var; import (+), phase 1 */
#define KEL_VT_POWER_Q_PH1_EXPORT         110u /* reactive power Q, var; export (-), phase 1 */
#define KEL_VT_POWER_Q_PH1_Q1             111u /* reactive power Q, var; quadrant 1, phase 1 */
#define KEL_VT_POWER_Q_PH1_Q2             112u /* reactive power Q, var; quadrant 2, phase 1 */
#define KEL_VT_POWER_Q_PH1_Q3             113u /* reactive power Q, var; quadrant 3, phase 1 */
#define KEL_VT_POWER_Q_PH1_Q4             114u /* reactive power Q, var; quadrant 4, phase 1 */
#define KEL_VT_POWER_Q_PH2_IMPORT         115u /* reactive power Q, var; import (+), phase 2 */
#define KEL_VT_POWER_Q_PH2_EXPORT         116u /* reactive power Q, var; export (-), phase 2 */
#define KEL_VT_POWER_Q_PH2_Q1             117u /* reactive power Q, var; quadrant 1, phase 2 */
#define KEL_VT_POWER_Q_PH2_Q2             118u /* reactive power Q, var; quadrant 2, phase 2 */
#define KEL_VT_POWER_Q_PH2_Q3             119u /* reactive power Q, var; quadrant 3, phase 2 */
#define KEL_VT_POWER_Q_PH2_Q4             120u /* reactive power Q, var; quadrant 4, phase 2 */
#define KEL_VT_POWER_Q_PH3_IMPORT         121u /* reactive power Q, var; import (+), phase 3 */
#define KEL_VT_POWER_Q_PH3_EXPORT         122u /* reactive power Q, var; export (-), phase 3 */
#define KEL_VT_POWER_Q_PH3_Q1             123u /* reactive power Q, var; quadrant 1, phase 3 */
#define KEL_VT_POWER_Q_PH3_Q2             124u /* reactive power Q, var; quadrant 2, phase 3 */
#define KEL_VT_POWER_Q_PH3_Q3             125u /* reactive power Q, var; quadrant 3, phase 3 */
#define KEL_VT_POWER_Q_PH3_Q4             126u /* reactive power Q, var; quadrant 4, phase 3 */
#define KEL_VT_POWER_S_IMPORT             127u /* apparent power S, VA; import (+) */
#define KEL_VT_POWER_S_EXPORT             128u /* apparent power S, VA; export (-) */
#define KEL_VT_POWER_S_Q1                 129u /* apparent power S, VA; quadrant 1 */
#define KEL_VT_POWER_S_Q2                 130u /* apparent power S, VA; quadrant 2 */
#define KEL_VT_POWER_S_Q3                 131u /* apparent power S, VA; quadrant 3 */
#define KEL_VT_POWER_S_Q4                 132u /* apparent power S, VA; quadrant 4 */
#define KEL_VT_POWER_S_PH1_IMPORT         133u /* apparent power S, VA; import (+), phase 1 */
#define KEL_VT_POWER_S_PH1_EXPORT         134u /* apparent power S, VA; export (-), phase 1 */
#define KEL_VT_POWER_S_PH1_Q1             135u /* apparent power S, VA; quadrant 1, phase 1 */
#define KEL_VT_POWER_S_PH1_Q2             136u /* apparent power S, VA; quadrant 2, phase 1 */
#define KEL_VT_POWER_S_PH1_Q3             137u /* apparent power S, VA; quadrant 3, phase 1 */
#define KEL_VT_POWER_S_PH1_Q4             138u /* apparent power S, VA; quadrant 4, phase 1 */
#define KEL_VT_POWER_S_PH2_IMPORT         139u /* apparent power S, VA; import (+), phase 2 */
#define KEL_VT_POWER_S_PH2_EXPORT         140u /* apparent power S, VA; export (-), phase 2 */
#define KEL_VT_POWER_S_PH2_Q1             141u /* apparent power S, VA; quadrant 1, phase 2 */
#define KEL_VT_POWER_S_PH2_Q2             142u /* apparent power S, VA; quadrant 2, phase 2 */
#define KEL_VT_POWER_S_PH2_Q3             143u /* apparent power S, VA; quadrant 3, phase 2 */
#define KEL_VT_POWER_S_PH2_Q4             144u /* apparent power S, VA; quadrant 4, phase 2 */
#define KEL_VT_POWER_S_PH3_IMPORT         145u /* apparent power S, VA; import (+), phase 3 */
#define KEL_VT_POWER_S_PH3_EXPORT         146u /* apparent power S, VA; export (-), phase 3 */
#define KEL_VT_POWER_S_PH3_Q1             147u /* apparent power S, VA; quadrant 1, phase 3 */
#define KEL_VT_POWER_S_PH3_Q2             148u /* apparent power S, VA; quadrant 2, phase 3 */
#define KEL_VT_POWER_S_PH3_Q3             149u /* apparent power S, VA; quadrant 3, phase 3 */
#define KEL_VT_POWER_S_PH3_Q4             150u /* apparent power S, VA; quadrant 4, phase 3 */
#define KEL_VT_AVERAGE_POWER_P_IMPORT     151u /* average power over the period; P import */
#define KEL_VT_AVERAGE_POWER_P_EXPORT     152u /* average power over the period; P export */
#define KEL_VT_AVERAGE_POWER_Q_IMPORT     153u /* average power over the period; Q import */
#define KEL_VT_AVERAGE_POWER_Q_EXPORT     154u /* average power over the period; Q export */
#define KEL_VT_AVERAGE_POWER_S_IMPORT     155u /* average power over the period; S import */
#define KEL_VT_AVERAGE_POWER_S_EXPORT     156u /* average power over the period; S export */
#define KEL_VT_MAXIMUM_POWER_P_IMPORT     157u /* maximum power over the period; P import */
#define KEL_VT_MAXIMUM_POWER_P_EXPORT     158u /* maximum power over the period; P export */
#define KEL_VT_MAXIMUM_POWER_Q_IMPORT     159u /* maximum power over the period; Q import */
#define KEL_VT_MAXIMUM_POWER_Q_EXPORT     160u /* maximum power over the period; Q export */
#define KEL_VT_MAXIMUM_POWER_S_IMPORT     161u /* maximum power over the period; S import */
#define KEL_VT_MAXIMUM_POWER_S_EXPORT     162u /* maximum power over the period; S export */
#define KEL_VT_CURRENT_PH1                163u /* current I, A; phase 1 */
#define KEL_VT_CURRENT_PH2                164u /* current I, A; phase 2 */
#define KEL_VT_CURRENT_PH3                165u /* current I, A; phase 3 */
#define KEL_VT_CURRENT_N                  166u /* current I, A; neutral */
#define KEL_VT_VOLTAGE_PH1                167u /* voltage U, V; phase 1 */
#define KEL_VT_VOLTAGE_PH2                168u /* voltage U, V; phase 2 */
#define KEL_VT_VOLTAGE_PH3                169u /* voltage U, V; phase 3 */
#define KEL_VT_VOLTAGE_N                  170u /* voltage U, V; neutral */
#define KEL_VT_POWER_FACTOR               171u /* power factor cos phi, total */
#define KEL_VT_POWER_FACTOR_PH1           172u /* power factor cos phi, phase 1 */
#define KEL_VT_POWER_FACTOR_PH2           173u /* power factor cos phi, phase 2 */
#define KEL_VT_POWER_FACTOR_PH3           174u /* power factor cos phi, phase 3 */
#define KEL_VT_VOLTAGE_U12                175u /* line-to-line voltage, V; U12 */
#define KEL_VT_VOLTAGE_U23                176u /* line-to-line voltage, V; U23 */
#define KEL_VT_VOLTAGE_U13                177u /* line-to-line voltage, V; U13 */
#define KEL_VT_FREQUENCY                  178u /* frequency, Hz */
#define KEL_VT_TEMPERATURE                179u /* temperature, deg C */
#define KEL_VT_ANGLE_I1_U1                180u /* angle in degrees between current phase 1 and voltage phase 1 */
#define KEL_VT_ANGLE_I2_U2                181u /* angle in degrees between current phase 2 and voltage phase 2 */
#define KEL_VT_ANGLE_I3_U3                182u /* angle in degrees between current phase 3 and voltage phase 3 */
#define KEL_VT_ANGLE_I1_I2                183u /* angle in degrees between current phase 1 and current phase 2 */
#define KEL_VT_ANGLE_I2_I3                184u /* angle in degrees between current phase 2 and current phase 3 */
#define KEL_VT_ANGLE_I1_I3                185u /* angle in degrees between current phase 1 and current phase 3 */
#define KEL_VT_ANGLE_U1_U2                186u /* angle in degrees between voltage phase 1 and voltage phase 2 */
#define KEL_VT_ANGLE_U2_U3                187u /* angle in degrees between voltage phase 2 and voltage phase 3 */
#define KEL_VT_ANGLE_U1_U3                188u /* angle in degrees between voltage phase 1 and voltage phase 3 */
#define KEL_VT_PHASE_SHIFT_I_PH1          189u /* phase-shift angle of current, degrees; phase 1 */
#define KEL_VT_PHASE_SHIFT_I_PH2          190u /* phase-shift angle of current, degrees; phase 2 */
#define KEL_VT_PHASE_SHIFT_I_PH3          191u /* phase-shift angle of current, degrees; phase 3 */
#define KEL_VT_PHASE_SHIFT_U_PH1          192u /* phase-shift angle of voltage, degrees; phase 1 */
#define KEL_VT_PHASE_SHIFT_U_PH2          193u /* phase-shift angle of voltage, degrees; phase 2 */
#define KEL_VT_PHASE_SHIFT_U_PH3          194u /* phase-shift angle of voltage, degrees; phase 3 */
#define KEL_VT_DIFF_CURRENT_PH1           195u /* differential current, A; phase 1 */
#define KEL_VT_DIFF_CURRENT_PH2           196u /* differential current, A; phase 2 */
#define KEL_VT_DIFF_CURRENT_PH3           197u /* differential current, A; phase 3 */
#define KEL_VT_VOLTAGE_DISTORTION_PH1     198u /* voltage distortion factor, %; phase 1 */
#define KEL_VT_VOLTAGE_DISTORTION_PH2     199u /* voltage distortion factor, %; phase 2 */
#define KEL_VT_VOLTAGE_DISTORTION_PH3     200u /* voltage distortion factor, %; phase 3 */
#define KEL_VT_LCD_PL                     201u /* display item */
#define KEL_VT_LCD_PT                     202u /* display item */
#define KEL_VT_LCD_LOAD_STATE             203u /* display item: load state */
#define KEL_VT_LCD_METER_STATE            204u /* display item: meter state */
#define KEL_VT_LCD_PA_LIMIT_IMPORT        205u /* display item: active power limit, import */
#define KEL_VT_LCD_TA_LIMIT_IMPORT        206u /* display item: active energy limit over the period, import */
#define KEL_VT_LCD_PA_LIMIT_EXPORT        207u /* display item: active power limit, export */
#define KEL_VT_LCD_TA_LIMIT_EXPORT        208u /* display item: active energy limit over the period, export */
#define KEL_VT_LCD_QR_LIMIT_IMPORT        209u /* display item: reactive power limit, import */
#define KEL_VT_LCD_TR_LIMIT_IMPORT        210u /* display item: reactive energy limit over the period, import */
#define KEL_VT_LCD_QR_LIMIT_EXPORT        211u /* display item: reactive power limit, export */
#define KEL_VT_LCD_TR_LIMIT_EXPORT        212u /* display item: reactive energy limit over the period, export */
#define KEL_VT_LCD_TDISP                  213u /* display item */
#define KEL_VT_LCD_TRAFFIC                214u /* display item: traffic */
#define KEL_VT_LCD_DATE                   215u /* display item: date */
#define KEL_VT_LCD_TIME                   216u /* display item: time */
#define KEL_VT_PERIOD_ENERGY_R_Q1         218u /* reactive energy, quadrant 1, over the period */
#define KEL_VT_PERIOD_ENERGY_R_Q2         219u /* reactive energy, quadrant 2, over the period */
#define KEL_VT_PERIOD_ENERGY_R_Q3         220u /* reactive energy, quadrant 3, over the period */
#define KEL_VT_PERIOD_ENERGY_R_Q4         221u /* reactive energy, quadrant 4, over the period */
#define KEL_VT_ADC_TEMPERATURE            222u /* temperature of the measuring converter (ADC), deg C */

/* Array capacities of the records below. One bound serves instant-value requests and results alike:
 * a request naming more types, or a result reaching past it, is refused. */
#define KEL_ENERGY_SHARED_MAX_INSTANT_VALUES 69u
#define KEL_ENERGY_SHARED_MAX_PROFILE_VALUES 80u
#define KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS 10u
#define KEL_ENERGY_SHARED_MAX_LCD_VALUES 100u
#define KEL_ENERGY_SHARED_SERIAL_NUMBER_SIZE 30u
#define KEL_ENERGY_SHARED_METER_TYPE_SIZE 50u
#define KEL_ENERGY_SHARED_VERSION_SIZE 20u
#define KEL_ENERGY_SHARED_POINT_DATA_SIZE 72u
/* Longest value-type label in bytes (UTF-8), without the terminator. */
#define KEL_ENERGY_SHARED_MAX_LABEL 100u

/* One reading of one quantity. */
typedef struct Kel_EnergyShared_Value {
  uint32_t ValueType;  /* a Kel_EnergyShared_ValueType */
  double Value;        /* the quantity in the unit of its type */
  int32_t Quality;     /* quality indicator as the meter layer reports it (single-phase: always 0) */
  uint8_t TariffRate;  /* types 1 to 78: 0 = total of all tariffs, else the tariff number; 0 for others */
} Kel_EnergyShared_Value;

/* Instant-value request: the wanted types; TypesCount 0 asks for every type the meter offers. */
typedef struct Kel_EnergyShared_ReadInstantsParams {
  uint32_t Types[KEL_ENERGY_SHARED_MAX_INSTANT_VALUES];
  uint8_t TypesCount;  /* 0 to 69 */
} Kel_EnergyShared_ReadInstantsParams;

/* Instant-value result. */
typedef struct Kel_EnergyShared_InstantValues {
  Kel_EnergyShared_Value Values[KEL_ENERGY_SHARED_MAX_INSTANT_VALUES];
  uint8_t ValuesCount; /* 0 to 69 */
} Kel_EnergyShared_InstantValues;

/* One profile (load, day, month) record: a time stamp and the values captured at it. */
typedef struct Kel_EnergyShared_ProfileRecord {
  Kel_DateTime DateTime;
  Kel_EnergyShared_Value Values[KEL_ENERGY_SHARED_MAX_PROFILE_VALUES];
  uint8_t ValuesCount; /* 0 to 80 */
} Kel_EnergyShared_ProfileRecord;

/* Profile request: records from StartTime to EndTime; an empty bound is open. */
typedef struct Kel_EnergyShared_ReadProfileParams {
  Kel_DateTime StartTime;
  Kel_DateTime EndTime;
} Kel_EnergyShared_ReadProfileParams;

/* Additional numeric passport parameter; each meter layer lists its ParamType codes. */
typedef struct Kel_EnergyShared_PassportParam {
  uint32_t ParamType;
  double ParamValue;
} Kel_EnergyShared_PassportParam;

/* Meter passport. Texts are zero-terminated within their arrays. */
typedef struct Kel_EnergyShared_Passport {
  char SerialNumber[KEL_ENERGY_SHARED_SERIAL_NUMBER_SIZE];
  char MeterType[KEL_ENERGY_SHARED_METER_TYPE_SIZE];
  char MetrologyVersion[KEL_ENERGY_SHARED_VERSION_SIZE];   /* measuring part (firmware) */
  char CommunicateVersion[KEL_ENERGY_SHARED_VERSION_SIZE]; /* communication part */
  Kel_DateTime MeterCreateDate;                            /* empty when the meter does not give it */
  char PointData[KEL_ENERGY_SHARED_POINT_DATA_SIZE];      /* free text of the metering point */
  Kel_EnergyShared_PassportParam Params[KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS];
  uint8_t ParamsCount; /* 0 to 10 */
} Kel_EnergyShared_Passport;

/* One display (LCD) item. */
typedef struct Kel_EnergyShared_LcdValue {
  uint32_t ValueType;
  uint8_t TariffRate;
} Kel_EnergyShared_LcdValue;

/* Display item list. */
typedef struct Kel_EnergyShared_LcdValueList {
  Kel_EnergyShared_LcdValue Values[KEL_ENERGY_SHARED_MAX_LCD_VALUES];
  uint8_t ValuesCount; /* 0 to 100 */
} Kel_EnergyShared_LcdValueList;

/* One setting; each meter layer lists its Type codes. */
typedef struct Kel_EnergyShared_SettingsValues {
  uint32_t Type;
  double Value;
  uint8_t ValuesCount; /* 0 or 1 */
} Kel_EnergyShared_SettingsValues;

/* Date range; either bound may be empty (open). */
typedef struct Kel_EnergyShared_DateRange {
  Kel_DateTime Start;
  Kel_DateTime End;
} Kel_EnergyShared_DateRange;

/* Builds the 32-bit identity of a value: bits 0-15 ValueType, bits 16-23 TariffRate, bit 24 set exactly
 * when flag == 1. Null value or code: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_EnergyShared_ValueParamsEncode(const Kel_EnergyShared_Value* value, uint32_t flag,
                                                    uint32_t* code);

/* Clears *value, then sets ValueType = bits 0-15, TariffRate = bits 16-19 (tariffs 0 to 15) and
 * *flag = bit 24 of code. Null value or flag: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_EnergyShared_ValueParamsDecode(uint32_t code, Kel_EnergyShared_Value* value,
                                                    uint32_t* flag);

/* *result = 1 for types 1 to 78, else 0. Null result: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_EnergyShared_IsTarificatedParams(uint32_t valueType, uint32_t* result);

/* Writes the UTF-8 label of value->ValueType into text (caller's buffer of size bytes, zero-filled first),
 * the long form when longForm is non-zero; a non-zero TariffRate appends "T<n>". Truncates to fit, never
 * inside a multi-byte character. A type without a label in that form gives "?" and KEL_FAMILY_STATUS.
 * Null value or text, or size 0: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_EnergyShared_ValueParamsToString(const Kel_EnergyShared_Value* value, char* text,
                                                      uint32_t size, uint32_t longForm);

/* Returns 1 when valueType occurs in the first count entries of types, else 0 (also for a null list or
 * count 0). Plain boolean, not a result code. */
KEL_API uint32_t Kel_EnergyShared_Utils_IsExistValueType(uint32_t valueType, const uint32_t* types,
                                                         uint32_t count);

/* Appends one display item. Null list: KEL_E_INVALID_ARG; list already holding 100 items: KEL_E_TOO_BIG
 * (list unchanged). */
KEL_API uint32_t Kel_EnergyShared_AddLcdValue(uint32_t valueType, uint8_t tariffRate,
                                              Kel_EnergyShared_LcdValueList* list);

/* Widens range to include date (compared in whole seconds); an empty date changes nothing.
 * Null pointers: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_EnergyShared_SetDateRange(const Kel_DateTime* date, Kel_EnergyShared_DateRange* range);

/* *outOfRange = 1 exactly when the request interval [requestStart, requestEnd] and a range with both
 * bounds set do not overlap; an empty request bound is open on its side, and a range with an empty bound
 * is never out of range. Null pointers: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_EnergyShared_IsOutOfRange(const Kel_DateTime* requestStart, const Kel_DateTime* requestEnd,
                                               const Kel_EnergyShared_DateRange* range, uint32_t* outOfRange);

/* Comparison functions for qsort (const Kel_EnergyShared_Value*, ...PassportParam*, ...ProfileRecord*).
 * Both null compare equal, a null first argument sorts after, a null second argument before.
 * Values: by ValueType, then TariffRate. Passport parameters: by ParamType. Profile records: by DateTime
 * in whole seconds, an empty DateTime after every dated record. */
KEL_API int Kel_EnergyShared_ValuesCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_PassportCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_ProfileCompare(const void* a, const void* b);

/* Sorts count value records in place; records with equal keys keep their order. Takes no memory.
 * Null array or count 0: success, nothing done. */
KEL_API uint32_t Kel_EnergyShared_SortValues(Kel_EnergyShared_Value* values, uint32_t count);

/* Sorts count profile records by time (equal times keep their order), then the values inside each
 * record, in place without taking memory. Null or 0: success. */
KEL_API uint32_t Kel_EnergyShared_SortProfileRecords(Kel_EnergyShared_ProfileRecord* records, uint32_t count);

/* Sorts count passport parameters by ParamType. Null or 0: success. */
KEL_API uint32_t Kel_EnergyShared_SortPassportParams(Kel_EnergyShared_PassportParam* params, uint32_t count);

KEL_END_DECLS

#endif
