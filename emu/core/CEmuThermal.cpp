/*
 * Simulates the cooler by rewriting temperatures and duty cycle in the controller's register
 * bytes. Those bytes are the model's state; the object itself remembers just the rate, the on/off
 * switch and the last time seen. PowerOn should fill them before Update is called, and the vector
 * must reach at least register 0x42, as no access is bounds-checked.
 */
#include "emu/core/CEmuThermal.h"

#include <algorithm>
#include <cmath>

namespace ostxemu {

namespace {

constexpr uint32_t COOLER = 0x00, BASE = 0x02, DUTY = 0x04, AMBIENT = 0x06, SET_POINT = 0x40, FAN = 0x42;

double Temperature(const std::vector<uint8_t>& vec, uint32_t uReg)
{
    // The cast to int16_t restores the sign: bytes 0x00, 0xF6 form 0xF600, which is -2560 / 256 =
    // -10 degrees.
    return int16_t(uint16_t(vec[uReg + 1] << 8 | vec[uReg])) / 256.0;
}

void PutTemperature(std::vector<uint8_t>& vec, uint32_t uReg, double dblCelsius)
{
    // The clamp keeps the scaled value within 16 bits: 127 * 256 = 32512.
    const auto uRaw = uint16_t(int16_t(std::lround(std::clamp(dblCelsius, -127.0, 127.0) * 256)));
    vec[uReg] = uint8_t(uRaw);
    vec[uReg + 1] = uint8_t(uRaw >> 8);
}

}  // namespace

void CEmuThermal::PowerOn(std::vector<uint8_t>& vec)
{
    PutTemperature(vec, COOLER, -10);
    PutTemperature(vec, BASE, 25);
    PutTemperature(vec, AMBIENT, 22.5);
    PutTemperature(vec, SET_POINT, -10);
    vec[DUTY] = 40;  // high byte first: 40 %
    vec[DUTY + 1] = 0;
    vec[FAN] = 1;
}

void CEmuThermal::SetAmbient(std::vector<uint8_t>& vec, double dblCelsius)
{
    PutTemperature(vec, AMBIENT, dblCelsius);
}

void CEmuThermal::Update(std::vector<uint8_t>& vec, uint64_t uNowNs)
{
    // A time earlier than the last one counts as no time passed, where a plain unsigned
    // subtraction would wrap to a huge step.
    const double dblSeconds = double(uNowNs - std::min(uNowNs, m_uLastNs)) / 1e9;
    m_uLastNs = std::max(m_uLastNs, uNowNs);
    if (!m_bModel || dblSeconds <= 0) {
        return;
    }
    const double dblAmbient = Temperature(vec, AMBIENT);
    const bool bFan = vec[FAN] != 0;
    // without the fan the cooler cannot shed its heat and drifts back to ambient
    const double dblTarget = bFan ? std::max(Temperature(vec, SET_POINT), dblAmbient - FULL_DUTY_DROP) : dblAmbient;
    const double dblStep = m_dblRate * dblSeconds;
    const double dblCooler = Temperature(vec, COOLER);
    // Limiting the move to one step in either direction also stops it overshooting the target.
    const double dblNew = dblCooler + std::clamp(dblTarget - dblCooler, -dblStep, dblStep);
    double dblDuty = 0;
    if (bFan) {
        // full power while pulling down, none while warming up; holding takes what the
        // temperature difference asks
        constexpr double EPSILON = 1.0 / 512;
        // At steady state with ambient 22.5 and cooler -10, the duty is 32.5 / 81.25 = 0.4, which
        // puts the base at 22.5 + 0.4 * 6.25 = 25 degrees. EPSILON is half a register step, so
        // rounding in the stored temperature does not look like a gap to close.
        dblDuty = dblNew > dblTarget + EPSILON   ? 1.0
                  : dblNew < dblTarget - EPSILON ? 0.0
                                                 : std::clamp((dblAmbient - dblNew) / FULL_DUTY_DROP, 0.0, 1.0);
    }
    PutTemperature(vec, COOLER, dblNew);
    PutTemperature(vec, BASE, dblAmbient + dblDuty * FULL_DUTY_RISE);
    const auto uDuty = uint16_t(std::lround(dblDuty * 100 * 256));
    vec[DUTY] = uint8_t(uDuty >> 8);
    vec[DUTY + 1] = uint8_t(uDuty);
}

}  // namespace ostxemu
