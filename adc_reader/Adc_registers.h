// The converter's registers that adc_reader uses, and what it writes into them; the
// simulated board answers reads of the same data register.
#pragma once

inline constexpr unsigned char config_register = 0x01;
// Written once into config_register, before the first reading.
inline constexpr unsigned char configuration_byte = 0x80;
inline constexpr unsigned char data_register = 0x5A;
