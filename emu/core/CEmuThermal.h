// The cooler as the 8051 controller reports it: the sensor's cold side approaches the
// set point at a fixed rate while the fan runs, the duty cycle follows the load, and
// the base warms with it. Temperatures live in the controller's registers (1/256 degree,
// low byte first; the duty cycle in 1/256 %, high byte first).
#pragma once

#include <cstdint>
#include <vector>

namespace ostxemu {

class CEmuThermal {
public:
    // Power-on readings: ambient 22.5, cooler and set point -10, duty 40 %, base 25 degrees,
    // which is the steady state of the model.
    static constexpr double FULL_DUTY_DROP = 81.25;  // degrees below ambient the cooler holds at 100 %
    static constexpr double FULL_DUTY_RISE = 6.25;   // degrees the base sits above ambient at 100 %

    CEmuThermal(double dblRatePerSecond, bool bModel) : m_dblRate(dblRatePerSecond), m_bModel(bModel) {}

    static void PowerOn(std::vector<uint8_t>& vec8051);
    // Moves the readings on to camera time uNowNs.
    void Update(std::vector<uint8_t>& vec8051, uint64_t uNowNs);
    static void SetAmbient(std::vector<uint8_t>& vec8051, double dblCelsius);

private:
    double m_dblRate;
    bool m_bModel;
    uint64_t m_uLastNs = 0;
};

}  // namespace ostxemu
