// Every corpus file and fixture against all content tests: the laboratory formats
// claim their own files and no others, SWC claims none of theirs, and every file is
// detected as the format it always was.

#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Format indices as the registry numbers them: claimingFormats returns them,
// builtInFormatFunctions and getBuiltInFormatName are indexed by them, so each value must stay
// equal to its format's position in the built-in table.
enum : int32_t {
    Amaral = 0,
    ArborVitae = 2,
    Douglas3D = 3,
    GulyasTree = 7,
    MaxSim = 10,
    Oxford = 21,
    SWC = 23,
    Bannister = 24,
    Douglas1D = 26,
    GulyasSeg1D = 27
};

// The nine laboratory formats, every enumerator but SWC; GulyasSeg1D has no own file or example
// here, so it is tested only by never claiming any file or example.
const std::vector<int32_t> labFormats = {Amaral, ArborVitae, Douglas3D, GulyasTree, MaxSim,
                                         Oxford,  Bannister,  Douglas1D, GulyasSeg1D};

// The files of these formats, by path below the corpus or the test data folder, the
// format each must be detected as, and the trees (dendrites and axons) it reads into.
struct OwnFile {
    // An index from the enum above, passed straight to builtInFormatFunctions for the import.
    int32_t format;
    // Expected count of dendrites plus axons after import, so a file that splits one tree in two
    // or merges two into one fails.
    size_t trees;
};
const std::map<std::string, OwnFile> ownFiles = {
    {"corpus/douglas/douglas_j43d.txt", {Douglas3D, 11}},
    {"data/douglas/titled_micrometres.txt", {Douglas3D, 1}},
    {"data/douglas/cable_three_trees_cm.txt", {Douglas1D, 3}},
    {"data/amaral/branch_point.txt", {Amaral, 1}},
    {"data/bannister/two_dendrites.txt", {Bannister, 2}},
    {"data/oxford/forked_tree.txt", {Oxford, 1}},
    {"data/arborvitae/two_trees.txt", {ArborVitae, 2}},
    {"data/gulyas/two_trees.txt", {GulyasTree, 2}},
    {"data/maxsim/forked_axon.txt", {MaxSim, 1}},
};

// The format each corpus file and fixture is detected as, by its path below the corpus
// or the test data folder (noFormat: refused). Detection looks at a window of the input
// and refuses empty and binary text; no real file may change its format for that.
constexpr int32_t noFormat = -1;
// Paths missing from this map are skipped by both tests that read it, so a new file is checked
// only once it is listed here; noFormat entries expect detectFormat to return -1.
const std::map<std::string, int32_t> detectedFormats = {
    {"corpus/amiramesh/nat_EBT7R_hxlineset_ascii1.am", FormatAmiraMesh},
    {"corpus/amiramesh/nat_Neurites_skeletongraph_ascii2.am", FormatAmiraMesh},
    {"corpus/amiramesh/nat_isolated_points_binary.am", noFormat},
    {"corpus/amiramesh/nat_testneuron_lineset_ascii2.am", FormatAmiraMesh},
    {"corpus/asc/hay_cell1_sections_S1_tags_crlf.asc", FormatNeurolucidaASC},
    {"corpus/asc/lfpy_C010398B-P2_source_crlf.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphio_fixture_font_text.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphio_fixture_markers_in_tree.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphio_fixture_pia_contours.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphio_fixture_sections_block.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphtool_amira_cell.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphtool_real_neuron_mbf_v3.asc", FormatNeurolucidaASC},
    {"corpus/asc/morphtool_tkb061126_contour_soma.asc", FormatNeurolucidaASC},
    {"corpus/asc/neuror_real.asc", FormatNeurolucidaASC},
    {"corpus/asc/nrn_111200A_1p5MB.asc", FormatNeurolucidaASC},
    {"corpus/asc/nrn_rxd_simple_contour.asc", FormatNeurolucidaASC},
    {"corpus/douglas/douglas_j43d.txt", FormatDouglas3D},
    {"corpus/eutectics/destexhe_51-2-A_pyr.nts", FormatEutectics},
    {"corpus/genesis/gen_Purk2M9s_deschutter.p", FormatGenesis},
    {"corpus/genesis/gen_example_polar_makeproto.p", FormatGenesis},
    {"corpus/genesis/gen_granule_int_methods.p", FormatGenesis},
    {"corpus/genesis/gen_traub91_CA1_symmetric.p", FormatGenesis},
    {"corpus/genesis/moose_ca1_minimal_no_soma.p", FormatGenesis},
    {"corpus/hoc/lfpy_L5_Mainen96_ntscable_douglas.hoc", noFormat},
    {"corpus/hoc/moose_h10_cellbuilder_2soma.hoc", noFormat},
    {"corpus/hoc/trees_morpho_schmidt-hieber_2007.hoc", noFormat},
    {"corpus/neurolucida_classic/turner_l16.asc", FormatNeurolucidaASCClassic},
    {"corpus/neurolucida_xml/pype9_purkinje_P60-3_20cells.xml", FormatNeurolucidaXML},
    {"corpus/neurolucida_xml/snt_neuron_Neurolucida_XML_v4.xml", FormatNeurolucidaXML},
    {"corpus/neuroml/lfpy_C010398B-P2_neuroml_v1_root.xml", FormatNeuroML},
    {"corpus/neuroml/libnml_Purk2M9s_morphml_v1_1MB.nml1", FormatNeuroML},
    {"corpus/neuroml/libnml_pyr_4_sym_nml2beta4.cell.nml", FormatNeuroML},
    {"corpus/neuroml/nat_CablesIncluded_morphml.xml", FormatNeuroML},
    {"corpus/neuroml/nat_L23PyrFRB_morphml_level1.xml", FormatNeuroML},
    {"corpus/neuroml/nat_catsmall_nml2.nml", FormatNeuroML},
    {"corpus/neuroml/nc_SampleCell_level3.nml1", FormatNeuroML},
    {"corpus/swc/allen_Ctgf_pia_oneptsoma.swc", FormatSWC},
    {"corpus/swc/libnml_tmp2_neuromantic_small.swc", FormatSWC},
    {"corpus/swc/moose_85-LM-HiDe_CNG_axon_heavy.swc", FormatSWC},
    {"corpus/swc/moose_h10_CNG_ban2swc.swc", FormatSWC},
    {"corpus/swc/morphtool_tkb061126_1MB.swc", FormatSWC},
    {"corpus/swc/nat_EBT7R_CNG_from_amira.swc", FormatSWC},
    {"corpus/swc/neurom_Neuron_licence_header.swc", FormatSWC},
    {"corpus/swc/neurom_fixture_custom_type5.swc", FormatSWC},
    {"corpus/swc/nrn_rxdtests_c91662_neuromantic.swc", FormatSWC},
    {"corpus/swc/snt_TreeV_type0_utf8.swc", FormatSWC},
    {"corpus/swc/snt_mouselight_AA0001.swc", FormatSWC},
    {"corpus/swc/snt_trees_21dpi_mixed_eol.swc", FormatSWC},
    {"data/amaral/branch_point.txt", FormatAmaral},
    {"data/amiramesh/line_set_comments.am", FormatAmiraMesh},
    {"data/arborvitae/two_trees.txt", FormatArborVitae},
    {"data/asc/contours_and_markers.asc", FormatNeurolucidaASC},
    {"data/asc/two_children_spines_markers.asc", FormatNeurolucidaASC},
    {"data/bannister/two_dendrites.txt", FormatBannister},
    {"data/corpus_refused.txt", noFormat},
    {"data/douglas/cable_three_trees_cm.txt", FormatDouglas1D},
    {"data/douglas/titled_micrometres.txt", FormatDouglas3D},
    {"data/eutectics/outline_before_soma_fork_spine.nts", FormatEutectics},
    {"data/genesis/relative_soma_below_dendrite.p", FormatGenesis},
    {"data/glasgow/soma_markers_and_fork.txt", FormatGlasgow},
    {"data/gui/not_a_neuron.bin", noFormat},
    {"data/gui/three_components.swc", FormatSWC},
    {"data/gulyas/two_trees.txt", FormatGulyasTree},
    {"data/hoc/ntscable_two_dendrites.hoc", FormatNeuronHOC},
    {"data/hoc/script_two_dendrites_one_axon.hoc", FormatNeuronHOC},
    {"data/imaris/fork_and_spine.ims", FormatImarisHDF},
    {"data/korogod/soma_axon_and_fork.txt", FormatKorogod},
    {"data/maxsim/forked_axon.txt", FormatMaxSim},
    {"data/neurolucida_asc_classic/soma_fork_away_from_fork.asc", FormatNeurolucidaASCClassic},
    {"data/neurolucida_dat/soma_markers_fork_spine.dat", FormatNeurolucidaDAT},
    {"data/neurolucida_dat_classic/soma_fork_away_from_fork.dat", FormatNeurolucidaDATClassic},
    {"data/neurolucida_xml/marker_pairs_nested_branches.xml", FormatNeurolucidaXML},
    {"data/neuroml/level3_prefixed_cable_groups.xml", FormatNeuroML},
    {"data/neuronj/attached_tracing.ndf", FormatNeuronJ},
    {"data/neurozoom/long_path_with_side_paths.nz", FormatNeuroZoom},
    {"data/nevin/mail_header.nev", FormatNevin},
    {"data/nevin/start_after_soma.nev", FormatNevin},
    {"data/ninds/soma_two_trees_1d.txt", FormatNINDS1D},
    {"data/ninds/soma_two_trees_3d.txt", FormatNINDS3D},
    {"data/oxford/forked_tree.txt", FormatOxford},
    {"data/psics/soma_dendrite_axon.xml", FormatPSICS},
    {"data/swc/continues_before_any_tree.swc", noFormat},
    {"data/swc/interleaved_roots.swc", FormatSWC},
    {"data/swc/missing_fields.swc", noFormat},
    {"data/swc/nanometre_values.swc", FormatSWC},
    {"data/swc/short_line.swc", noFormat},
    {"data/swc/unsorted_parents.swc", noFormat},
    {"data/swc/zero_numbered.swc", FormatSWC},
    {"data/viewer/binary_noise.bin", noFormat},
    {"data/viewer/plain_note.txt", noFormat},
    {"data/viewer/small_neuron.swc", FormatSWC},
    {"data/viewer/truncated_contour.asc", FormatNeurolucidaASC},
    {"data/viewer/zero_diameter_then_short_line.swc", FormatSWC},
};

// Walks folder depth first, pairing each file's real path with a shown path such as
// "data/douglas/titled_micrometres.txt" that matches the map keys; shown grows by one "/name" per
// level.
void collectFiles(const std::string& folder, const std::string& shown, std::vector<std::pair<std::string, std::string>>& files)
{
    for (const std::string& name : listFolder(folder)) {
        const std::string path = folder + "/" + name;
        // An entry counts as a folder only when listing it yields names; otherwise it is collected
        // as a file.
        const std::vector<std::string> inside = listFolder(path);
        // MANIFEST.tsv is skipped at every depth, so it never needs an entry in detectedFormats or
        // passes through the claim checks.
        if (!inside.empty())
            collectFiles(path, shown + "/" + name, files);
        else if (name != "MANIFEST.tsv")
            files.emplace_back(path, shown + "/" + name);
    }
}

// Only for failure messages: each name is followed by a space, so {Amaral, SWC} gives two names
// and a trailing blank, and an empty list gives the empty string.
std::string namesOf(const std::vector<int32_t>& indices)
{
    std::string names;
    for (int32_t index : indices)
        names += std::string(getBuiltInFormatName(index).toString().c_str()) + " ";
    return names;
}

} // namespace

// Corpus files are collected first so that their count can be taken before the fixtures are
// appended.
TEST(LabFormatsDetection, OwnFilesOnlyAndNoneOfSWC)
{
    std::vector<std::pair<std::string, std::string>> files;
    collectFiles(std::string(QUILLMERE_SHARED_DIR) + "/corpus", "corpus", files);
    const size_t corpusFiles = files.size();
    collectFiles(QUILLMERE_TEST_DATA_DIR, "data", files);
    // A missing corpus is not a failure; the test goes on with the fixtures alone and the expected
    // count below drops by one.
    if (corpusFiles == 0)
        std::cout << "no corpus under " << QUILLMERE_SHARED_DIR << ": fixtures only\n";
    // Stops the test when neither folder gave a file, since every later check would then pass over
    // nothing.
    ASSERT_FALSE(files.empty());
    size_t ownSeen = 0;
    for (const auto& file : files) {
        const std::string bytes = readFile(file.first);
        // Every format whose content test accepts these bytes, not just the one detection would
        // pick.
        const std::vector<int32_t> claims = claimingFormats(bytes);
        const auto own = ownFiles.find(file.second);
        if (own != ownFiles.end()) {
            ++ownSeen;
            // An own file must be claimed by its format and by no other format at all, SWC and
            // formats outside labFormats included.
            EXPECT_EQ(claims, std::vector<int32_t>{own->second.format}) << file.second << ": " << namesOf(claims);
            MorphologyData model;
            // Declared before the import and inspected after it, so any message the import gives
            // makes the check on sink fail.
            CapturingSink sink;
            // Imports with the format's own import function rather than through detection, so a
            // read failure is told apart from a detection failure.
            EXPECT_TRUE(importFromText(builtInFormatFunctions[own->second.format].m_pImport, bytes, model))
                << file.second;
            // For example data/douglas/cable_three_trees_cm.txt must give 3, summing dendrites and
            // axons.
            EXPECT_EQ(model.m_dendrites.size() + model.m_axons.size(), own->second.trees) << file.second;
            EXPECT_TRUE(sink.m_messages.empty()) << file.second << ": " << testing::PrintToString(sink.m_messages);
            // Own files have had their exact claim checked already, so the foreign-file check
            // below is skipped for them.
            continue;
        }
        // Any other file, SWC files included, may be claimed by SWC or by formats outside
        // labFormats, but never by a laboratory format.
        for (int32_t format : labFormats)
            EXPECT_EQ(std::count(claims.begin(), claims.end(), format), 0)
                << file.second << " claimed by " << getBuiltInFormatName(format).toString().c_str();
    }
    // Every own file must have been found: nine with a corpus, eight without, since
    // douglas_j43d.txt is then absent; a renamed fixture lowers the count and fails here.
    EXPECT_EQ(ownSeen, corpusFiles > 0 ? ownFiles.size() : ownFiles.size() - 1);
}

// Examples of each format, as its writer and its real files have them: each is claimed
// by its own format only (SWC in particular claims none).
TEST(LabFormatsDetection, ExamplesOfEachFormat)
{
    // One example text per case, named for failure messages, with the single format expected to
    // claim it.
    struct Case {
        const char* name;
        std::string text;
        int32_t format;
    };
    // The Douglas 3-D case appears twice, with and without its "3d" header line, so both forms
    // must be claimed by Douglas3D alone.
    const Case cases[] = {
        {"Amaral", "3\n0 -1 1.00 0.00 0.00 0.00000 3.00\n1 0 1.00 0.00 0.00 0.00000 1.00\n"
                   "2 1 1.00 3.00 4.00 5.00000 1.00\n",
         Amaral},
        {"Douglas 3-D", "3d\nmto          10          0          0         10\nne           50          0          0"
                        "         10\n",
         Douglas3D},
        {"Douglas 3-D without a header", "cell j4\nmto 1 0 0 1\nne 5 0 0 1\n", Douglas3D},
        {"Douglas 1-D", "branchID br.ord. seglth segdiam term\nend 1 1 1 1 \n", Douglas1D},
        {"Oxford", "2\n00000.00,00000.00,00000.00,005,10.00\n00001.00,00000.00,00000.00,003,2.00\n", Oxford},
        {"Bannister", "-1\n11 100 20 7.5 1 2 3 4 5 0 0\n", Bannister},
        {"ArborVitae", "\n# GROUP    1: '  ?????????????????  '\n# Start of CELL [  1,    1]\n"
                       "    1  S    9      1.0000      1.0000      1.0000      2.0000\n"
                       "    2  T   12      1.0000      5.0000      1.0000      2.0000\n",
         ArborVitae},
        {"GulyasTree", "Segment types\n   1\t      1.00\t   Unknown     \n****************************\n1\n"
                       "    1.0,     2.0,     3.0,  1.50,  1,   1\n    4.0,     2.0,     3.0,  1.00,  8,   1\n",
         GulyasTree},
        {"MaxSim", "# number of nodes: 2\n# axon: 0 2\n1 0   -1 2 -1     1.00 2.00 3.00\n"
                   "2 2   1 -1 -1     4.00 2.00 3.00 1.00\n",
         MaxSim},
        {"SWC", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n", SWC},
    };
    for (const Case& c : cases) {
        // Not const, because claims from formats outside this test are erased in place before the
        // comparison.
        std::vector<int32_t> claims = claimingFormats(c.text);
        // Formats built elsewhere may claim other examples too; these formats and SWC may not.
        claims.erase(std::remove_if(claims.begin(), claims.end(),
                                    [](int32_t index) {
                                        // Keeps SWC and the nine laboratory formats and drops the
                                        // rest; for the SWC example, claims {SWC, Amaral} keep
                                        // both and fail, while a claim by an unlisted format is
                                        // dropped.
                                        return index != SWC && std::count(labFormats.begin(), labFormats.end(),
                                                                          index) == 0;
                                    }),
                     claims.end());
        // Exact equality: the example's own format must claim it, and no other kept format may.
        EXPECT_EQ(claims, std::vector<int32_t>{c.format}) << c.name << ": " << namesOf(claims);
    }
}

// Uses detectFormat, the single choice a reader gets, rather than the full list of claims checked
// above.
TEST(LabFormatsDetection, EveryFileKeepsItsFormat)
{
    std::vector<std::pair<std::string, std::string>> files;
    collectFiles(std::string(QUILLMERE_SHARED_DIR) + "/corpus", "corpus", files);
    collectFiles(QUILLMERE_TEST_DATA_DIR, "data", files);
    size_t checked = 0;
    for (const auto& file : files) {
        const auto known = detectedFormats.find(file.second);
        // Unlisted files are not read at all.
        if (known == detectedFormats.end())
            continue;
        ++checked;
        const std::string bytes = readFile(file.first);
        EXPECT_EQ(detectFormat(bytes.data(), bytes.size()), known->second) << file.second;
    }
    // Fails when no collected path matches a key, for example after a fixture folder is moved and
    // every file would otherwise be skipped silently.
    EXPECT_GT(checked, 0u);
}

// NUL is a line end: NUL padding after a file, and NUL in place of every line feed of a
// file read by lines, leave every file the format it was (the binary ones included). XML
// documents are no lines, and XML allows no NUL within them.
TEST(LabFormatsDetection, NulLineEndsAndPaddingKeepEveryFormat)
{
    std::vector<std::pair<std::string, std::string>> files;
    collectFiles(std::string(QUILLMERE_SHARED_DIR) + "/corpus", "corpus", files);
    collectFiles(QUILLMERE_TEST_DATA_DIR, "data", files);
    for (const auto& file : files) {
        const auto known = detectedFormats.find(file.second);
        // Refused files are skipped, so NUL padding or NUL line ends are never checked against a
        // refusal.
        if (known == detectedFormats.end() || known->second == noFormat)
            continue;
        const std::string bytes = readFile(file.first);
        // 4096 NUL bytes follow every file, the binary formats included, and detection must still
        // give the listed format.
        const std::string padded = bytes + std::string(4096, '\0');
        EXPECT_EQ(detectFormat(padded.data(), padded.size()), known->second) << file.second << " padded";
        // Binary DAT and Imaris files and the three XML formats skip the NUL line-end form, which
        // applies only to files read by lines.
        const bool notLines = known->second == FormatNeurolucidaDAT || known->second == FormatNeurolucidaDATClassic ||
                              known->second == FormatImarisHDF || known->second == FormatNeurolucidaXML ||
                              known->second == FormatNeuroML || known->second == FormatPSICS;
        // Files holding any CR are skipped too: replacing only LF would leave each CR LF as CR
        // NUL, a line end this test does not cover.
        if (notLines || bytes.find('\r') != std::string::npos)
            continue;
        std::string nulEnded = bytes;
        // Every line feed becomes NUL, including a final one, so a file ending in LF ends in NUL.
        std::replace(nulEnded.begin(), nulEnded.end(), '\n', '\0');
        EXPECT_EQ(detectFormat(nulEnded.data(), nulEnded.size()), known->second) << file.second << " NUL-ended";
    }
}
