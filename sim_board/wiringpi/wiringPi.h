/* The three GPIO calls that led_blink makes, as the stand-in library provides them
   where the real wiringPi is not installed. */
#ifndef SIM_BOARD_WIRINGPI_H
#define SIM_BOARD_WIRINGPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Selects wiringPi's own pin numbering; 0 on success, -1 on failure. */
int wiringPiSetup(void);

/* mode 1 makes the pin an output. */
void pinMode(int pin, int mode);

/* value 0 drives the pin low, 1 high. */
void digitalWrite(int pin, int value);

#ifdef __cplusplus
}
#endif

#endif
