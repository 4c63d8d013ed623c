// The outbound data types 0-40: their section names, whether the export reads them by package
// id or by client-type mode, and the mapper that fetches each, all from one type table (one row
// per type in mapper_factory.cpp). Stateless; thread-safe.
#pragma once

#include <memory>
#include <string>

#include "records/mapper.hpp"

namespace zun::records {

enum class TExchangeDataType : int {
  NewClientListOc = 0,
  NewClientListLnr = 1,
  ServiceList = 2,
  EmitentList = 3,
  PosList = 4,
  AdParamsList = 5,
  PosPricesList = 6,
  RfidParamsList = 7,
  PackageConfirmList = 8,
  OnlLimitsList = 9,
  ClientExportOcList = 10,
  ClientExportLnrList = 11,
  HolderOcList = 12,
  HolderLnrList = 13,
  AdClientParamsList = 14,
  AccountList = 15,
  CardOcList = 16,
  CardLnrList = 17,
  PurseList = 18,
  DrStateList = 19,
  DdStateList = 20,
  OilStateList = 21,
  TrnOcList = 22,
  TrnLnrList = 23,
  IbsTrnOcList = 24,
  IbsTrnLnrList = 25,
  MifareCardList = 26,
  MifareClnList = 27,
  StatusRequestList = 28,
  OnlCardList = 29,
  OnlCardLimitList = 30,
  OnlLimCardReqStateList = 31,
  ClientTarifList = 32,
  ClientTarifPriceList = 33,
  ClientTarifDiscountList = 34,
  EmitentConfigsList = 35,
  CouponLimitList = 36,
  CouponList = 37,
  CouponSettingList = 38,
  CouponRequestStateList = 39,
  OnlCustomerBalanceList = 40,
};
inline constexpr int kExchangeDataTypeCount = 41;

class TTypeRequestEnum {
 public:
  // The section element name of `type`; throws zun::Error "Unknown data type" outside 0-40.
  static std::string SectionName(int type);
  static std::string SectionName(TExchangeDataType type) { return SectionName(static_cast<int>(type)); }
  // True when the export reads the type by package id (GetByPackage), false when by the
  // client-type mode (GetByClientType); throws like SectionName.
  static bool IsPackageBound(int type);
  static bool IsPackageBound(TExchangeDataType type) { return IsPackageBound(static_cast<int>(type)); }
};

class TMapperFactory {
 public:
  // A new mapper of `type` (the caller owns it), or nullptr for a number outside 0-40 and for
  // a type that has no records (the export skips a type without a mapper).
  static std::unique_ptr<TWebOutMapper> CreateMapper(int type, db::Session& session,
                                                     TdmOCOutDataModule& data_module);
  static std::unique_ptr<TWebOutMapper> CreateMapper(TExchangeDataType type, db::Session& session,
                                                     TdmOCOutDataModule& data_module) {
    return CreateMapper(static_cast<int>(type), session, data_module);
  }
};

}  // namespace zun::records
