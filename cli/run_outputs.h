// Every output of a command-line run, in one list. Before anything is
// written they are checked against the inputs, by file identity (the files
// an input consists of included: a raw raster's descriptor, a Shapefile's
// parts, a GDAL dataset's side files), and against each other. They are all
// made before the analysis, so that a missing folder is found before hours
// of work; written after it; and named together, last, once every one of
// them is complete and the results on standard output are out: one change
// of names (platform::NameChanges), all undone when one fails.
#ifndef ORVANTIS_CLI_RUN_OUTPUTS_H
#define ORVANTIS_CLI_RUN_OUTPUTS_H

#include "gis.h"
#include "inputs.h"
#include "options.h"
#include "output_file.h"
#include "outputs.h"
#include "results.h"
#include "surface_grid.h"
#include "zone_analysis.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A file of a run, for the identity checks and their messages.
struct RunFile {
    std::string role; // "the DEM", "--report", ...
    std::string name; // as the user gave it
    std::string path; // the file itself: `name`, or one of the files it consists of
};

// The files the inputs consist of.
std::vector<RunFile> input_files(const Options& options, const Inputs& inputs);

// The files beside the output `name` of `role` that belong to its dataset,
// as GIS tools read them with it (a Shapefile's parts, an ASCII grid's
// .prj, GDAL's .aux.xml): replaced with it, and removed with the file it
// replaces when it writes them no more.
std::vector<std::string> side_files_of(const std::string& role, const std::string& name);

// The files the outputs will be: their names and their side files.
std::vector<RunFile> output_files(const Options& options);

// Throws UsageError when an output is one of the inputs' files or another
// output's, by identity: the same device and inode for files that exist, the
// same place through every link for files yet to be made.
void check_outputs_apart(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs);

// Throws OutputError when an existing file an output consists of, beside
// its name, may not be replaced (platform::replacement_refusal).
void check_outputs_replaceable(const std::vector<RunFile>& outputs);

class RunOutputs {
public:
    // Checks the outputs and makes them all (their temporary files); throws
    // UsageError or OutputError.
    RunOutputs(const Options& options, const Inputs& inputs);

    // Where the analysis hands the surface rows; null without a surface grid
    // or a preview.
    zones::SurfaceSink* surface_sink();

    // Where it hands the surface ratio rows; null without a ratio grid.
    zones::SurfaceSink* ratio_sink() { return ratio_grid_.sink(); }

    // Whether write() reads the results' list (the report and the preview
    // do; the zones layer takes the analysis).
    bool reads_results() const { return report_ || preview_ != nullptr; }

    // After the analysis: the report's text (made on `team`, the run's), the
    // zones layer and the preview.
    void write(const RunResults& results, const zones::Analysis& analysis, double pixel_size, WorkerTeam& team);

    // Closes every output, has `write_results` hand the results to
    // `deliver` and then names every output; throws OutputError, no output
    // left behind.
    void finish(const std::function<void(const ResultsDelivery&)>& write_results, const ResultsDelivery& deliver);

    void finish(const std::string& results, const ResultsDelivery& deliver)
    {
        finish([&results](const ResultsDelivery& to) { to(results); }, deliver);
    }

private:
    // A per-pixel grid (surface or ratio): the command line's own ASCII
    // grid, or a GIS format through GDAL; none when its path is empty.
    struct Grid {
        Grid(const std::string& option, const std::string& path, const Options& options, const Inputs& inputs);
        zones::SurfaceSink* sink();
        PendingOutput* output();
        std::optional<SurfaceGridWriter> ascii;
        std::optional<OutputFile> prj; // beside an ASCII grid: the DEM's coordinate system, when it has one
        std::unique_ptr<SurfaceOutput> gis;
    };

    std::vector<RunFile> side_files_; // of the outputs; first, since making it checks them all
    std::optional<OutputFile> report_;
    Grid surface_grid_;
    Grid ratio_grid_;
    std::unique_ptr<ZonesOutput> zones_out_;
    std::unique_ptr<PictureOutput> preview_;
    // Takes away, as some of `changes`, the side files of the files the
    // outputs replace that they did not write; throws OutputError.
    void remove_stale_side_files(platform::NameChanges& changes) const;

    std::unique_ptr<zones::SurfaceSink> both_sinks_; // the surface grid's and the preview's, when both
    std::vector<PendingOutput*> all_; // in the order they are named
};

} // namespace cli

#endif
