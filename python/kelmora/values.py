"""Names and units of the library's numbered value types (kelmora/energy_values.h)."""
from __future__ import annotations

# Value types by range: (first, last, unit). Energies in Wh, varh, VAh and powers in W, var, VA, as the
# library reports them (not kilo-units).
_UNITS = [
    (1, 24, "Wh"), (25, 48, "varh"), (49, 72, "VAh"),
    (73, 74, "Wh"), (75, 76, "varh"), (77, 78, "VAh"),
    (79, 102, "W"), (103, 126, "var"), (127, 150, "VA"),
    (151, 152, "W"), (153, 154, "var"), (155, 156, "VA"),
    (157, 158, "W"), (159, 160, "var"), (161, 162, "VA"),
    (163, 166, "A"), (167, 170, "V"), (171, 174, ""), (175, 177, "V"), (178, 178, "Hz"), (179, 179, "°C"),
    (180, 194, "°"), (195, 197, "A"), (198, 200, "%"), (201, 216, ""), (218, 221, "varh"), (222, 222, "°C"),
]

ENERGY_TYPES = range(1, 73)
"""The energy registers: active 1-24, reactive 25-48, apparent 49-72 (totals, quadrants, phases)."""


def unit_of(value_type: int) -> str:
    """The unit of a value type ("Wh", "V", "" for counts and power factors)."""
    for first, last, unit in _UNITS:
        if first <= value_type <= last:
            return unit
    return ""


def is_tariffed(value_type: int) -> bool:
    """True for the types 1 to 78, which carry a tariff number."""
    return 1 <= value_type <= 78


def name_of(value_type: int, tariff: int = 0) -> str:
    """A stable English name of a value type ("energy_a_import", "voltage_ph1"), with "_t<n>" for a
    tariff; "type_<n>" for a number the library does not name."""
    from ._value_types import VALUE_TYPES
    entry = VALUE_TYPES.get(value_type)
    base = entry[0] if entry else "type_%d" % value_type
    return "%s_t%d" % (base, tariff) if tariff else base


def description_of(value_type: int) -> str:
    """The library's one-line description of a value type ("voltage U, V; phase 1"), or ""."""
    from ._value_types import VALUE_TYPES
    entry = VALUE_TYPES.get(value_type)
    return entry[1] if entry else ""
