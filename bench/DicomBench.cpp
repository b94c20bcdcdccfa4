// The DICOM side beside DCMTK's own tools, against Orthanc and DCMTK's
// worklist server started here on loopback:
// - the station's export of 100 stills of 1920 × 1080 (objects made into the
//   queue, then sent on one association) beside `storescu` sending the same
//   100 objects, made by the station, to an Orthanc of its own;
// - the worklist query of a day of 200 scheduled examinations.
// Orthanc's instances are deleted between iterations, outside the timing.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/BenchDir.h"
#include "dicom/DicomObjects.h"
#include "dicom/DicomSender.h"
#include "dicom/Worklist.h"
#include "tests/support/LocalServers.h"

namespace {

namespace fs = std::filesystem;
using namespace tovira::dicom;

constexpr int kStills = 100;

struct Setup {
  tovira::bench::BenchDir dir;
  test::Orthanc ours;
  test::Orthanc theirs;
  test::WorklistServer ris;
  std::vector<std::string> stills;
  std::vector<std::string> objects;  // made by the station, for storescu

  Setup() {
    cv::Mat picture(1080, 1920, CV_8UC3);
    for (int i = 0; i < kStills; ++i) {
      // Camera-like content: smooth shading with fine noise, ~400 kB a still.
      cv::Mat noise(1080, 1920, CV_8UC3);
      cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
      picture.setTo(cv::Scalar(60 + i, 90, 150));
      cv::circle(picture, {960, 540}, 300 + i, cv::Scalar(30, 160, 200), -1);
      picture += noise;
      char name[64];
      std::snprintf(name, sizeof name, "/00004321202603181%05d.jpg", 20000 + i);
      stills.push_back(dir.path() + name);
      cv::imwrite(stills.back(), picture, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
    fs::create_directories(dir.path() + "/objects");
    for (int i = 0; i < kStills; ++i) {
      objects.push_back(dir.path() + "/objects/" + std::to_string(i) + ".dcm");
      WriteStillObject(stills[static_cast<std::size_t>(i)], "20260318120000",
                       PatientOfTypedId(4321), "BENCH", objects.back());
    }
    for (int i = 0; i < 200; ++i) {
      const std::string id = std::to_string(1000 + i);
      char time[8];
      std::snprintf(time, sizeof time, "%02d%02d", 8 + i / 20, i % 60);
      ris.AddEntry("e" + id,
                   "(0008,0005) CS [ISO_IR 192]\n(0008,0050) SH [A" + id +
                       "]\n(0010,0010) PN [患者^" + id + "]\n(0010,0020) LO [" + id +
                       "]\n(0020,000d) UI [1.2.3." + id +
                       "]\n(0032,1060) LO [喉頭ファイバー]\n"
                       "(0040,0100) SQ (Sequence with undefined length)\n"
                       "(fffe,e000) na (Item with undefined length)\n(0008,0060) CS [ES]\n"
                       "(0040,0001) AE [BENCH]\n(0040,0002) DA [20261215]\n(0040,0003) TM [" +
                       time + "]\n(0040,0006) PN [Dr]\n(0040,0007) LO [s]\n(0040,0009) SH [S" + id +
                       "]\n(fffe,e00d) na (ItemDelimitationItem)\n"
                       "(fffe,e0dd) na (SequenceDelimitationItem)\n(0040,1001) SH [R" +
                       id + "]\n");
    }
    if (!ours.Start() || !theirs.Start() || !ris.Start()) {
      std::fprintf(stderr, "the servers did not start\n");
      std::exit(1);
    }
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void Empty(const test::Orthanc& pacs) {
  const std::string list = pacs.Get("/instances");
  for (std::size_t at = list.find('"'); at != std::string::npos;) {
    const std::size_t end = list.find('"', at + 1);
    test::Output("curl -s -X DELETE 'http://127.0.0.1:" + std::to_string(pacs.httpPort()) +
                 "/instances/" + list.substr(at + 1, end - at - 1) + "' >/dev/null");
    at = list.find('"', end + 1);
  }
}

void BM_StationExport100Stills(benchmark::State& state) {
  Setup& setup = TheSetup();
  for (auto _ : state) {
    state.PauseTiming();
    Empty(setup.ours);
    const SendQueue queue(setup.dir.path() + "/station");
    state.ResumeTiming();
    for (const std::string& still : setup.stills) {
      WriteStillObject(still, "20260318120000", PatientOfTypedId(4321), "BENCH",
                       *queue.PathFor(fs::path(still).filename().string()));
    }
    const SendReport report = SendQueued(
        queue, {test::Orthanc::kAeTitle, "127.0.0.1", setup.ours.dicomPort()}, "BENCH", {}, {}, {});
    if (report.sent != kStills) {
      state.SkipWithError("not every still was sent");
    }
  }
  state.counters["stills/s"] =
      benchmark::Counter(kStills, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StationExport100Stills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StorescuSends100Objects(benchmark::State& state) {
  Setup& setup = TheSetup();
  // -R -xy: the files' own SOP class, proposed in JPEG baseline as they are.
  std::string command = "storescu -q -R -xy -aec " + std::string(test::Orthanc::kAeTitle) +
                        " 127.0.0.1 " + std::to_string(setup.theirs.dicomPort());
  for (const std::string& object : setup.objects) {
    command += " '" + object + "'";
  }
  for (auto _ : state) {
    state.PauseTiming();
    Empty(setup.theirs);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("storescu failed");
    }
  }
  state.counters["stills/s"] =
      benchmark::Counter(kStills, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StorescuSends100Objects)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WorklistOf200(benchmark::State& state) {
  Setup& setup = TheSetup();
  for (auto _ : state) {
    const WorklistAnswer answer = QueryWorklist(
        {test::WorklistServer::kAeTitle, "127.0.0.1", setup.ris.port()}, "BENCH", "20261215", {});
    if (answer.entries.size() != 200) {
      state.SkipWithError("the worklist did not list 200 examinations");
    }
  }
}
BENCHMARK(BM_WorklistOf200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
