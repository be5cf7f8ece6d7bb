// The fields of a listing as records for comparing two listings: one per
// line with a name, holding its key, path, line, offset, type, value and
// comment. Not a format for people: the command reads back its own runs.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "listing_document.h"

struct RunSummary;

struct FieldRecord {
    std::string key;  // the path, with "#N" on the Nth repeat of a name in one fold
    std::string path, type, value, comment;
    int64_t line = 0;
    int32_t offset = 0;
};

void AppendFieldRecord(std::string& out, const ListingDocument& listing, intptr_t line);
// The records end without a summary: the run's status says how it ended.
void WriteNoSummary(FILE* out, const RunSummary& summary);

// Takes the record that starts at `at` in `data` and moves `at` past it;
// false when the data holds no whole record there yet.
bool ReadFieldRecord(const std::string& data, size_t& at, FieldRecord& record);
