#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "contract.hpp"

namespace kestrane::contract {
namespace {

// The pages read web/contract.json itself; the program reads the header the build writes from
// it. The fault guarded here: a generator that drops, reorders or alters a row, or a header that
// is not rewritten when the file changes, lets the two sides disagree without a compile error.
TEST(ContractHeader, HoldsEveryRowOfTheContractFile) {
    std::ifstream file(KESTRANE_SOURCE_DIR "/web/contract.json");
    ASSERT_TRUE(file) << "web/contract.json";
    const auto contract = nlohmann::json::parse(file);

    const auto& errors = contract.at("relayErrors");
    ASSERT_EQ(errors.size(), relay_errors.size());
    for (std::size_t i = 0; i < relay_errors.size(); ++i) {
        const auto& answer = relay_error(static_cast<RelayError>(i));
        EXPECT_EQ(answer.code, errors[i].at("code").get<std::string>());
        EXPECT_EQ(answer.status, errors[i].at("status").get<unsigned>());
        EXPECT_EQ(answer.type, errors[i].at("type").get<std::string>());
    }

    const auto& types = contract.at("fileTypes");
    ASSERT_EQ(types.size(), file_types.size());
    for (std::size_t i = 0; i < file_types.size(); ++i) {
        EXPECT_EQ(file_types[i].extension, types[i].at("extension").get<std::string>());
        EXPECT_EQ(file_types[i].page, types[i].at("page").get<std::string>());
        EXPECT_EQ(file_types[i].product, types[i].at("product").get<std::string>());
    }
}

}  // namespace
}  // namespace kestrane::contract
