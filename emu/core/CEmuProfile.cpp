/*
 * Holds the fixed table of camera models and the read-out modes each one offers. The mode lists
 * stand before PROFILES because objects in one source file are initialised in order of definition,
 * and PROFILES copies the lists into its rows. Lookups hand out references and pointers into that
 * constant table, so nothing has to be freed. Code that runs during static initialisation of
 * another source file cannot rely on the table being filled.
 */
#include "emu/core/CEmuProfile.h"

#include "ostrix.h"

namespace ostxemu {

namespace {

// Register 10: bits 3..0 pixel size - 1, bit 27 HDR. Register 9 bit 17: CMS.
constexpr uint32_t REG10_FORMAT = 0x0800000F;
constexpr uint32_t HDR = 0x08000000;
constexpr uint32_t P12 = 11, P13 = 12, P16 = 15;
constexpr uint32_t CMS = 0x00020000;
constexpr uint32_t MIREX_CLOCK = 0x60000000;  // register 16 bits 30..29

// The clear masks also cover the bits a mode sets, so clearing has to come before setting. Going
// from HDR 12-bit to STD 16-bit, register 10 bits 0x0800000B are cleared to 0 and then set to
// 0x0000000F. CMS is switched on by the last mode and cleared by the other three.
const std::vector<CEmuMode> MODES_GSENSE2020 = {
    {"HDR 12-bit", HDR | P12, REG10_FORMAT, 0, CMS, 0, 0},
    {"STD 12-bit", P12, REG10_FORMAT, 0, CMS, 0, 0},
    {"STD 16-bit", P16, REG10_FORMAT, 0, CMS, 0, 0},
    {"CMS 13-bit", P13, REG10_FORMAT, CMS, 0, 0, 0},
};
// Zero masks for registers 9 and 16 mean these modes leave both alone, including any CMS bit
// already set.
const std::vector<CEmuMode> MODES_HDR_STD = {
    {"HDR 12-bit", HDR | P12, REG10_FORMAT, 0, 0, 0, 0},
    {"STD 12-bit", P12, REG10_FORMAT, 0, 0, 0, 0},
};
const std::vector<CEmuMode> MODES_GSENSE6060 = {
    {"HDR 12-bit", HDR | P12, REG10_FORMAT, 0, 0, 0, 0},
    {"STD 16-bit", P16, REG10_FORMAT, 0, 0, 0, 0},
};
const std::vector<CEmuMode> MODES_16BIT = {{"16-bit", P16, REG10_FORMAT, 0, 0, 0, 0}};
const std::vector<CEmuMode> MODES_FTM = {
    {"STD 12-bit", P12, REG10_FORMAT, 0, 0, 0, 0},
    {"STD 16-bit", P16, REG10_FORMAT, 0, 0, 0, 0},
};
// All three share one pixel format and differ only in the clock field. The 24 MHz entry sets no
// bits there, so its clear mask does all the work; 96 MHz sets 0x40000000.
const std::vector<CEmuMode> MODES_MIREX = {
    {"24 MHz", P16, REG10_FORMAT, 0, 0, 0u << 29, MIREX_CLOCK},
    {"48 MHz", P16, REG10_FORMAT, 0, 0, 1u << 29, MIREX_CLOCK},
    {"96 MHz", P16, REG10_FORMAT, 0, 0, 2u << 29, MIREX_CLOCK},
};

// Puts the horizontal factor in the upper half, so bin(2, 2) is 0x00020002. A vertical factor
// above 0xFFFF would spill into the horizontal one.
constexpr uint32_t bin(uint32_t h, uint32_t v)
{
    return (h << 16) | v;
}

// A row per profile.
// clang-format off
const std::vector<CEmuProfile> PROFILES = {
    // name, family, type, BSI, full size, mini size, dummy word, row ns, FPGA, FPGA2, M,
    // binning, modes, model, serial prefix, pitch, 8051, firmware
    {"GSENSE400", EEmuFamily::GSense400, OSTXDEV_GSENSE400, false, 2048, 2048, 256, 256, 16, 12000,
     0x110, 0, 156, {}, MODES_HDR_STD, "VT400 Camera", "E400-", 110, true, {1, 4, 0, 2}},
    {"GSENSE2020", EEmuFamily::GSense2020, OSTXDEV_GSENSE2020, false, 2048, 2048, 256, 256, 16, 12500,
     0x20, 0x20240101, 384, {bin(1, 1), bin(2, 2), bin(4, 4)}, MODES_GSENSE2020, "VT2020 Camera",
     "E2020F-", 65, true, {1, 12, 3, 7}},
    {"GSENSE2020BSI", EEmuFamily::GSense2020, OSTXDEV_GSENSE2020, true, 2048, 2048, 256, 256, 16, 12500,
     0x20, 0x20240101, 384, {bin(1, 1), bin(2, 2), bin(4, 4)}, MODES_GSENSE2020,
     "VT2020 BSI Camera", "E2020B-", 65, true, {1, 12, 3, 7}},
    {"GSENSE4040", EEmuFamily::GSense4040, OSTXDEV_GSENSE4040, false, 4096, 4096, 256, 256, 16, 11000,
     0x2A, 0, 246, {bin(2, 2), bin(4, 4)}, MODES_HDR_STD, "VT4040 Camera", "E4040-", 90, true,
     {1, 9, 1, 0}},
    {"GSENSE6060", EEmuFamily::GSense6060, OSTXDEV_GSENSE6060, false, 6144, 6144, 256, 256,
     (32u << 16) | 24, 10000, 0x05, 0x05, 384, {0xFFFFFFFF}, MODES_GSENSE6060, "VT6060 Camera",
     "E6060-", 100, true, {1, 2, 0, 5}},
    {"IMX183", EEmuFamily::IMX183, OSTXDEV_IMX183, false, 5496, 3672, 256, 128, 0, 7000, 0x10, 0, 384,
     {bin(2, 2), bin(3, 3)}, MODES_16BIT, "IMX183 Camera", "E183-", 24, true, {1, 3, 2, 1}},
    {"FTM", EEmuFamily::FTM, OSTXDEV_FTM_CAMERA, false, 2048, 2048, 256, 256, 0, 10000, 0x01, 0, 384, {},
     MODES_FTM, "FTM Camera", "EFTM-", 65, false, {1, 0, 0, 9}},
    {"MIREX", EEmuFamily::Mirex, OSTXDEV_MIREX_23084, false, 4096, 4096, 128, 128, (50u << 16) | 50, 10000,
     0x03, 0, 384, {}, MODES_MIREX, "MIREX CCD230-84 Camera", "EMX84-", 150, true, {2, 1, 0, 4}},
    {"MIREX23042", EEmuFamily::Mirex, OSTXDEV_MIREX_23042, false, 2048, 2048, 128, 128, (50u << 16) | 50, 10000,
     0x03, 0, 384, {}, MODES_MIREX, "MIREX CCD230-42 Camera", "EMX42-", 150, true, {2, 1, 0, 4}},
    {"MIREX4320", EEmuFamily::Mirex, OSTXDEV_MIREX_4320, false, 2048, 2048, 128, 128, (50u << 16) | 50, 10000,
     0x03, 0, 384, {}, MODES_MIREX, "MIREX 4320 Camera", "EMX43-", 150, true, {2, 1, 0, 4}},
};
// clang-format on

}  // namespace

const std::vector<CEmuProfile>& CEmuProfile::All()
{
    return PROFILES;
}

const CEmuProfile* CEmuProfile::Find(const std::string& strName)
{
    // The comparison is by content, exact and case-sensitive, so "gsense400" finds nothing and
    // yields the null pointer.
    for (const CEmuProfile& profile : PROFILES) {
        if (strName == profile.szName) {
            // The vector is constant and never resized, so this address stays good until the
            // program's static objects are destroyed.
            return &profile;
        }
    }
    return nullptr;
}

}  // namespace ostxemu
