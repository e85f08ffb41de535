#pragma once

namespace cvqk::codes {

// SNOMED CT concepts the generator records and the starter queries look for.
inline constexpr char kHypertension[] = "38341003";
inline constexpr char kType2Diabetes[] = "44054006";
inline constexpr char kAsthma[] = "195967001";
inline constexpr char kAtrialFibrillation[] = "49436004";
inline constexpr char kSystolicBp[] = "271649006";
inline constexpr char kDiastolicBp[] = "271650006";
inline constexpr char kHbA1c[] = "1003671000000109";
inline constexpr char kBodyMassIndex[] = "60621009";
inline constexpr char kCurrentSmoker[] = "77176002";
inline constexpr char kExSmoker[] = "8517006";
inline constexpr char kNeverSmoked[] = "266919005";

// Medicines by BNF chemical substance code.
inline constexpr char kAmlodipine[] = "0206020A0";
inline constexpr char kRamipril[] = "0205051R0";
inline constexpr char kMetformin[] = "0601022B0";
inline constexpr char kAtorvastatin[] = "0212000B0";
inline constexpr char kSalbutamol[] = "0301011R0";
inline constexpr char kWarfarin[] = "0208020V0";
inline constexpr char kApixaban[] = "0208020Z0";

}  // namespace cvqk::codes
