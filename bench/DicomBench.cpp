// The DICOM side beside DCMTK's own tools, against Orthanc and DCMTK's
// worklist server started here on loopback:
// - the station's export of 100 stills of 1920 × 1080 (objects made into the
//   queue, then sent on one association) beside `storescu` sending the same
//   100 objects, made by the station, to an Orthanc of its own;
// - the worklist query of a day of 200 scheduled examinations;
// - a recording of 10 minutes at 1920 × 1080 (WMV2 in ASF, as the station
//   records) made into a Video Endoscopic Image and sent, beside ffmpeg
//   encoding it with the station's x264 settings and storescu sending an
//   object of ffmpeg's stream. Goals: the station's resident memory at most
//   150 MB above idle, and its time at most 1.2 × the tools' with the same
//   settings (station_over_tools on the tools' rows; the last row lets
//   ffmpeg use its own threads and look-ahead). TOVIRA_BENCH_MOVIE_MINUTES=1
//   runs a quick minute instead; --benchmark_filter=Movie runs only these.
// - the same recording in H.264 (MP4, as the station records with the
//   setting "mp4"), whose own stream goes: beside ffmpeg copying the stream
//   into Annex B form (-c copy, h264_mp4toannexb) and storescu sending it.
//   Same goals; --benchmark_filter=Mp4 runs only these.
// Orthanc's instances are deleted between iterations, outside the timing.

#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/BenchDir.h"
#include "bench/BenchMovie.h"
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

// The station's own road: each object made with the record of its medium
// beside it, and checked against that medium just before it is sent.
void BM_StationExport100Stills(benchmark::State& state) {
  Setup& setup = TheSetup();
  for (auto _ : state) {
    state.PauseTiming();
    Empty(setup.ours);
    const SendQueue queue(setup.dir.path() + "/station");
    state.ResumeTiming();
    for (const std::string& still : setup.stills) {
      QueuedObject entry;
      entry.object = queue.PathFor(fs::path(still).filename().string()).value_or("");
      entry.medium = still;
      entry.mediumId = 4321;
      entry.fingerprint = MediumFingerprint(still);
      entry.patientId = "00004321";
      const ObjectResult made =
          WriteStillObject(still, "20260318120000", PatientOfTypedId(4321), "BENCH", entry.object);
      if (made.error || !queue.Write(entry)) {
        state.SkipWithError(made.error.value_or("a record could not be written").c_str());
        break;
      }
    }
    QueueHandlers handlers;
    handlers.check = [](const QueuedObject& entry) { return WithdrawalReason(entry); };
    const SendReport report =
        SendQueued(queue, {test::Orthanc::kAeTitle, "127.0.0.1", setup.ours.dicomPort()}, "BENCH",
                   {}, {}, {}, handlers);
    if (report.sent != kStills) {
      state.SkipWithError("not every still was sent");
      break;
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

// ---- A long recording ----

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A line of /proc/self/status ("VmRSS", "VmHWM"), in MB.
double StatusMb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) {
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}

// Starts a new peak of the resident memory (VmHWM) at the present size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

int MovieMinutes() {
  const char* minutes = std::getenv("TOVIRA_BENCH_MOVIE_MINUTES");
  return minutes != nullptr && std::atoi(minutes) > 0 ? std::atoi(minutes) : 10;
}

struct MovieSetup {
  tovira::bench::BenchDir dir;
  test::Orthanc ours;
  test::Orthanc theirs;
  int frames = MovieMinutes() * 60 * tovira::bench::kMovieFps;
  std::string recording = dir.path() + "/0000432120260318120000.wmv";
  std::string stationObject;  // the station's, once made
  double stationSeconds = 0;
  std::string mp4Recording;  // written when a row first needs it
  std::string stationMp4Object;
  double stationMp4Seconds = 0;

  MovieSetup() {
    tovira::bench::WriteBenchMovie(recording, frames);
    if (!ours.Start() || !theirs.Start()) {
      std::fprintf(stderr, "the servers did not start\n");
      std::exit(1);
    }
  }

  const std::string& Mp4Recording() {
    if (mp4Recording.empty()) {
      mp4Recording = dir.path() + "/0000432120260318130000.mp4";
      tovira::bench::WriteBenchMovie(mp4Recording, frames);
    }
    return mp4Recording;
  }
};

MovieSetup& TheMovieSetup() {
  static MovieSetup setup;
  return setup;
}

// An object of an H.264 stream made by another encoder: the station's object
// with its fragments taken from `h264` instead (read as the object is written).
bool WrapStream(const std::string& stationObject, const std::string& h264, const std::string& out) {
  std::uint64_t bytes = fs::file_size(h264);
  if (bytes % 2 != 0) {
    std::ofstream(h264, std::ios::app | std::ios::binary).put('\0');
    ++bytes;
  }
  DcmFileFormat file;
  if (file.loadFile(stationObject.c_str()).bad()) {
    return false;
  }
  DcmDataset& set = *file.getDataset();
  set.findAndDeleteElement(DCM_PixelData);
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
  constexpr std::uint64_t kFragment = 4u * 1024 * 1024;
  for (std::uint64_t at = 0; at < bytes; at += kFragment) {
    auto* fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    fragment->createValueFromTempFile(
        new DcmInputFileStreamFactory(h264.c_str(), static_cast<offile_off_t>(at)),
        static_cast<Uint32>(std::min(kFragment, bytes - at)), EBO_LittleEndian);
    sequence->insert(fragment);
  }
  auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
  pixelData->putOriginalRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence.release());
  set.insert(pixelData.release());
  return file.saveFile(out.c_str(), EXS_MPEG4HighProfileLevel4_1).good();
}

// The station making `recording` into an object and sending it; the object
// and the time are kept for the tools' rows.
void StationToArchive(benchmark::State& state, const std::string& recording,
                      const std::string& object, std::string& madeObject, double& madeSeconds) {
  MovieSetup& setup = TheMovieSetup();
  double encodeSeconds = 0;
  double sendSeconds = 0;
  double encodePeakMb = 0;
  double sendPeakMb = 0;
  for (auto _ : state) {
    ResetPeak();
    const double idleMb = StatusMb("VmRSS");
    const Clock::time_point start = Clock::now();
    const ObjectResult made =
        WriteMovieObject(recording, "20260318120000", PatientOfTypedId(4321), "BENCH", object);
    encodeSeconds = SecondsSince(start);
    encodePeakMb = StatusMb("VmHWM") - idleMb;
    if (made.error) {
      state.SkipWithError(made.error->c_str());
      break;
    }
    ResetPeak();
    const double sendIdleMb = StatusMb("VmRSS");
    const Clock::time_point sending = Clock::now();
    const SendReport report =
        SendObjects({object}, {test::Orthanc::kAeTitle, "127.0.0.1", setup.ours.dicomPort()},
                    "BENCH", {}, {}, {});
    sendSeconds = SecondsSince(sending);
    sendPeakMb = StatusMb("VmHWM") - sendIdleMb;
    if (report.sent != 1) {
      state.SkipWithError(("not sent: " + report.error.value_or("")).c_str());
      break;
    }
  }
  madeObject = object;
  madeSeconds = encodeSeconds + sendSeconds;
  state.counters["frames"] = setup.frames;
  state.counters["object_MB"] = static_cast<double>(fs::file_size(object)) / 1e6;
  state.counters["encode_s"] = encodeSeconds;
  state.counters["send_s"] = sendSeconds;
  state.counters["encode_peak_above_idle_MB"] = encodePeakMb;
  state.counters["send_peak_above_idle_MB"] = sendPeakMb;
}

void BM_StationMovieToArchive(benchmark::State& state) {
  MovieSetup& setup = TheMovieSetup();
  StationToArchive(state, setup.recording, setup.dir.path() + "/station.dcm", setup.stationObject,
                   setup.stationSeconds);
}
BENCHMARK(BM_StationMovieToArchive)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// ffmpeg encoding (or copying) `recording` with `options`, then storescu
// sending an object of its stream (made outside the timing) beside the
// station's object of it.
void FfmpegAndStorescu(benchmark::State& state, const std::string& recording,
                       const std::string& stationObject, double stationSeconds,
                       const std::string& options) {
  MovieSetup& setup = TheMovieSetup();
  if (stationObject.empty()) {
    state.SkipWithError("the station's object is needed first (the station's row)");
    return;
  }
  const std::string h264 = setup.dir.path() + "/ffmpeg.h264";
  const std::string object = setup.dir.path() + "/ffmpeg.dcm";
  const std::string encode =
      "ffmpeg -v error -y -i '" + recording + "' -an " + options + " -f h264 '" + h264 + "'";
  const std::string send = "storescu -q -R -xn -aec " + std::string(test::Orthanc::kAeTitle) +
                           " 127.0.0.1 " + std::to_string(setup.theirs.dicomPort()) + " '" +
                           object + "'";
  double encodeSeconds = 0;
  double sendSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (std::system(encode.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    encodeSeconds = SecondsSince(start);
    state.PauseTiming();
    const bool wrapped = WrapStream(stationObject, h264, object);
    state.ResumeTiming();
    if (!wrapped) {
      state.SkipWithError("ffmpeg's stream could not be made into an object");
      break;
    }
    const Clock::time_point sending = Clock::now();
    if (std::system(send.c_str()) != 0) {
      state.SkipWithError("storescu failed");
      break;
    }
    sendSeconds = SecondsSince(sending);
  }
  state.counters["object_MB"] = static_cast<double>(fs::file_size(object)) / 1e6;
  state.counters["encode_s"] = encodeSeconds;
  state.counters["send_s"] = sendSeconds;
  if (encodeSeconds + sendSeconds > 0) {
    state.counters["station_over_tools"] = stationSeconds / (encodeSeconds + sendSeconds);
  }
}

// The station's own x264 settings (VideoStream.cpp), threads and look-ahead too.
void BM_FfmpegAndStorescuMovie(benchmark::State& state) {
  MovieSetup& setup = TheMovieSetup();
  FfmpegAndStorescu(state, setup.recording, setup.stationObject, setup.stationSeconds,
                    "-threads 2 -c:v libx264 -preset veryfast -crf 20 -x264-params "
                    "vbv-maxrate=40000:vbv-bufsize=40000:sliced-threads=1:rc-lookahead=5 "
                    "-profile:v high -level 4.1 -g " +
                        std::to_string(tovira::bench::kMovieFps) + " -bf 2 -pix_fmt yuv420p");
}
BENCHMARK(BM_FfmpegAndStorescuMovie)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// For comparison: the same without the station's bounds on memory (ffmpeg's
// frame threads for every core and x264's own look-ahead).
void BM_FfmpegUnboundedAndStorescuMovie(benchmark::State& state) {
  MovieSetup& setup = TheMovieSetup();
  FfmpegAndStorescu(state, setup.recording, setup.stationObject, setup.stationSeconds,
                    "-c:v libx264 -preset veryfast -crf 20 -x264-params "
                    "vbv-maxrate=40000:vbv-bufsize=40000 -profile:v high -level 4.1 -g " +
                        std::to_string(tovira::bench::kMovieFps) + " -bf 2 -pix_fmt yuv420p");
}
BENCHMARK(BM_FfmpegUnboundedAndStorescuMovie)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// An H.264 recording: its own stream goes, copied rather than encoded again.
void BM_StationMp4ToArchive(benchmark::State& state) {
  MovieSetup& setup = TheMovieSetup();
  StationToArchive(state, setup.Mp4Recording(), setup.dir.path() + "/station-mp4.dcm",
                   setup.stationMp4Object, setup.stationMp4Seconds);
}
BENCHMARK(BM_StationMp4ToArchive)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FfmpegCopyAndStorescuMp4(benchmark::State& state) {
  MovieSetup& setup = TheMovieSetup();
  FfmpegAndStorescu(state, setup.Mp4Recording(), setup.stationMp4Object, setup.stationMp4Seconds,
                    "-c:v copy -bsf:v h264_mp4toannexb");
}
BENCHMARK(BM_FfmpegCopyAndStorescuMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
