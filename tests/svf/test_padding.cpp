// SPDX-License-Identifier: Apache-2.0
// The headers and trailers that aim a file at one device of a chain: those devices nearer
// TDO are the header (shifted first), those nearer TDI the trailer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "svf/padding.h"

namespace qxb::svf {
namespace {

TEST(Padding, ChainAndDeviceGiveHeadersAndTrailers)
{
    const std::vector<ChainDevice> one = {{"only", 8}};
    const std::vector<ChainDevice> three = {{"pld", 6}, {"target", 8}, {"flash", 4}};
    const std::vector<ChainDevice> four = {{"a", 2}, {"b", 3}, {"c", 5}, {"d", 7}};
    const std::vector<ChainDevice> named_by_digits = {{"2", 10}, {"x", 1}};
    struct Case {
        const std::vector<ChainDevice> &chain;
        const char *device;
        Padding padding;  // HIR, TIR, HDR, TDR
    };
    const Case cases[] = {
        {one, "only", {0, 0, 0, 0}},
        {one, "1", {0, 0, 0, 0}},
        {three, "pld", {12, 0, 2, 0}},
        {three, "1", {12, 0, 2, 0}},
        {three, "target", {4, 6, 1, 1}},
        {three, "2", {4, 6, 1, 1}},
        {three, "flash", {0, 14, 0, 2}},
        {three, "3", {0, 14, 0, 2}},
        {four, "b", {12, 2, 2, 1}},
        {four, "c", {7, 5, 1, 2}},
        {four, "4", {0, 10, 0, 3}},
        // A name is looked for before a place.
        {named_by_digits, "2", {1, 0, 1, 0}},
        {named_by_digits, "1", {1, 0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        std::string error;
        const auto padding = padding_for(c.chain, c.device, error);
        ASSERT_TRUE(padding) << error;
        EXPECT_EQ(padding->hir, c.padding.hir);
        EXPECT_EQ(padding->tir, c.padding.tir);
        EXPECT_EQ(padding->hdr, c.padding.hdr);
        EXPECT_EQ(padding->tdr, c.padding.tdr);
    }
}

TEST(Padding, ADeviceTheChainLacksIsNamedWithTheChoices)
{
    const std::vector<ChainDevice> three = {{"pld", 6}, {"target", 8}, {"flash", 4}};
    for (const char *device : {"cpu", "0", "4", "", "00000000000000000002", "-1", "2x"}) {
        SCOPED_TRACE(device);
        std::string error;
        EXPECT_FALSE(padding_for(three, device, error));
        EXPECT_EQ(error, "no device " + std::string(device) + " (from TDI: pld, target, flash; or 1 to 3)");
    }
}

}  // namespace
}  // namespace qxb::svf
