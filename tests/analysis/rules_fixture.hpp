#pragma once
// The compiled rule tables, built once for the whole test program.

#include <gtest/gtest.h>

#include "core/analysis/analyzer.hpp"
#include "core/analysis/internal/rule_tables.hpp"

namespace qh::test {

inline const RuleTables& rules() {
    static const std::shared_ptr<const RuleTables> tables = [] {
        auto compiled = compileRuleTables();
        if (!compiled) ADD_FAILURE() << compiled.error().describe();
        return compiled ? *compiled : nullptr;
    }();
    if (!tables) std::abort();
    return *tables;
}

} // namespace qh::test
