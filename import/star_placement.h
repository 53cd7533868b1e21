// Placing the planets from the black pixels of the bitmap.
//
// The stars are taken columns from the left, each column from the bottom row up (the
// star scan finds them in that order), and the k-th set pixel (a star) gives its
// position to the k-th planet record. That order
// lists the planets by non-decreasing X, as the relative X distances of the list need,
// and the planets of one column by increasing Y. The number of records never changes:
// surplus stars are counted and ignored, records without a star keep their bytes.
//
// The work is split so that nothing is stored before every check has passed: the star
// scan finds the stars while the bitmap is read, and only from the finished scan does
// planPlacement compute the new record words into a plan, which applyPlan stores.
#pragma once

#include "map_geometry.h"
#include "star_scan.h"

#include <cstdint>
#include <memory>

constexpr uint32_t IDENT_BASE = 49; // the ident of the first placed planet

enum class PlacementStatus {
    Ok,
    NoMemory,       // no room for the new record words
    TerminatorStar, // a new record would read as the end of the planet list
};

// The new words of the first `written` planet records.
struct PlacementPlan {
    std::unique_ptr<uint32_t[]> words;
    uint32_t written; // records to rewrite: the smaller of the stars and the planet count
    bool miscounted;  // the stars are fewer or more than the planets
};

// From the finished scan (begun for `count` planets), computes the new word of each
// record that gets a star, printing, in placement order, the warnings of a truncated X
// distance or Y (the first ten of each kind; then one line for each kind counts the
// rest), and then the too-few or too-many warning. A record that would be stored
// as a word that passes the terminator test would end the list early on the next scan:
// the first such star gets an "Error: " line that names its pixel, and TerminatorStar.
// Prints the message and returns NoMemory when the plan's words cannot be had. Touches
// nothing but `plan`.
PlacementStatus planPlacement(const StarScan& scan, const MapGeometry& geometry, uint32_t count,
                              PlacementPlan& plan);

// Bytes that are written in place: the read-write view of the XY file.
struct WritableView {
    uint8_t* data;
    uint32_t size;
};

// Stores the plan's words little-endian into the records from offset `first` on, which
// lie inside the view.
void applyPlan(const PlacementPlan& plan, WritableView view, uint32_t first);

// What a placement did: the records it rewrote, and whether the map held another number
// of stars than there are planets (the too-few or too-many warning was printed).
struct PlacementResult {
    uint32_t written;
    bool miscounted;
};

// The whole placement from the finished scan: plans, then rewrites the records in the
// view, the first `written` of them. `planets` is the list scanned in the file that
// `view` holds (from its start at least to the list's end), so the records lie inside
// it. On any failure the view is left untouched. The summary line is the caller's, once
// the records are in the file (reportPlacement).
PlacementStatus placeStars(const StarScan& scan, const MapGeometry& geometry,
                           const PlanetList& planets, WritableView view, PlacementResult& outcome);

// Prints "N of M star positions updated".
void reportPlacement(const PlacementResult& outcome, const PlanetList& planets);
