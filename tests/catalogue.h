// The catalogue of disks (disks/catalogue.sh): each made once a run, by its
// system's own tool or crafted from its format's layout, for every suite
// that runs the tools on it.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

struct CatalogueDisk {
    std::string name;
    std::string size;         // truncate's units
    std::string verdict;      // the format whose prober refuses it, or "served"
    bool loop = false;        // made on a loop device
    bool fault = false;       // its judge finds fault with it as made
    bool seed = false;        // a seed of the look's fuzzer
    bool image_only = false;  // never put on a loop device by the tests
    bool judged = false;      // its system's own check runs on it
    std::string unverifiable; // why that check is not compared after a write
};

void PrintTo(const CatalogueDisk &d, std::ostream *os);

// Every disk, in the catalogue's order; those that may be put on a loop
// device; a disk named, or a failure.
const std::vector<CatalogueDisk> &catalogue();
std::vector<CatalogueDisk> loop_catalogue();
const CatalogueDisk &catalogue_disk(const std::string &name);

// The refusal line's rest after the device's path for a disk's verdict ("":
// served).
std::string refusal(const CatalogueDisk &d);

struct Made {
    std::string image;
    std::string unavailable; // why it could not be made here
};

// The disk's image, made by the first case of the run that needs it and
// kept for the others: copy it before use.
Made made_image(const CatalogueDisk &d);

// A copy of the disk's image as dir/disk.img, or a failure.
std::string disk_copy(const TempDir &dir, const Made &made);

// The system's own check of disk.img in `dir`.
Result judge(const TempDir &dir, const CatalogueDisk &d);
