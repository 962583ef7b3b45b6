// The nearest operations of OpenCV, on the same pictures (8-bit, three channels), in place
// where OpenCV allows it, on one thread (the rows on OpenCV's own threads run the same bodies).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/BenchSupport.h"

namespace {

using TCvOperation = std::function<void(cv::Mat&, cv::Mat&)>;  // the picture, a second one

void RunPeer(benchmark::State& State, bench::TSize Size, const TCvOperation& Apply) {
  cv::Mat Picture(Size.Height, Size.Width, CV_8UC3), Other(Size.Height, Size.Width, CV_8UC3);
  bench::FillRandom(Picture.data, Picture.total() * Picture.elemSize(), 7);
  bench::FillRandom(Other.data, Other.total() * Other.elemSize(), 8);
  bench::ResetPeakResident();
  for (auto _ : State) {
    Apply(Picture, Other);
    benchmark::ClobberMemory();
  }
}

void AddPeer(const std::string& Operation, TCvOperation Apply) {
  for (const bench::TSize Size : bench::Sizes)
    bench::AddRow({Operation, bench::TMode::Peer, Size, {}},
                  [=](benchmark::State& State) { RunPeer(State, Size, Apply); });
  bench::ThreadedPeers().push_back(
      {Operation, {}, [Apply](benchmark::State& State, bench::TSize Size) {
         RunPeer(State, Size, Apply);
       }});
}

const bool Registered = [] {
  cv::setNumThreads(1);
  AddPeer("opencv add", [](cv::Mat& M, cv::Mat&) { cv::add(M, cv::Scalar::all(5), M); });
  AddPeer("opencv subtract", [](cv::Mat& M, cv::Mat&) { cv::subtract(M, cv::Scalar::all(5), M); });
  AddPeer("opencv subtract from",
          [](cv::Mat& M, cv::Mat&) { cv::subtract(cv::Scalar::all(255), M, M); });
  AddPeer("opencv convertTo", [](cv::Mat& M, cv::Mat&) { M.convertTo(M, -1, 1.1); });
  AddPeer("opencv multiply", [](cv::Mat& M, cv::Mat&) { cv::multiply(M, M, M); });
  AddPeer("opencv bitwise_and",
          [](cv::Mat& M, cv::Mat&) { cv::bitwise_and(M, cv::Scalar::all(0xF0), M); });
  AddPeer("opencv bitwise_or",
          [](cv::Mat& M, cv::Mat&) { cv::bitwise_or(M, cv::Scalar::all(0x0F), M); });
  AddPeer("opencv bitwise_xor",
          [](cv::Mat& M, cv::Mat&) { cv::bitwise_xor(M, cv::Scalar::all(0x55), M); });
  AddPeer("opencv bitwise_not", [](cv::Mat& M, cv::Mat&) { cv::bitwise_not(M, M); });
  // OpenCV has no shift of a picture's bytes; a table lookup is its way to any such function.
  AddPeer("opencv LUT", [](cv::Mat& M, cv::Mat&) {
    static const cv::Mat Table = [] {
      cv::Mat T(1, 256, CV_8U);
      for (int C = 0; C < 256; ++C)
        T.at<std::uint8_t>(C) = static_cast<std::uint8_t>(C << 1);
      return T;
    }();
    cv::LUT(M, Table, M);
  });
  AddPeer("opencv flip 0", [](cv::Mat& M, cv::Mat&) { cv::flip(M, M, 0); });
  AddPeer("opencv flip 1", [](cv::Mat& M, cv::Mat&) { cv::flip(M, M, 1); });
  AddPeer("opencv flip -1", [](cv::Mat& M, cv::Mat&) { cv::flip(M, M, -1); });
  // erode and dilate need a destination of their own; the two pictures take turns.
  AddPeer("opencv erode", [](cv::Mat& M, cv::Mat& Other) {
    cv::erode(M, Other, cv::Mat());
    cv::swap(M, Other);
  });
  AddPeer("opencv dilate", [](cv::Mat& M, cv::Mat& Other) {
    cv::dilate(M, Other, cv::Mat());
    cv::swap(M, Other);
  });
  AddPeer("opencv open", [](cv::Mat& M, cv::Mat& Other) {
    cv::morphologyEx(M, Other, cv::MORPH_OPEN, cv::Mat());
    cv::swap(M, Other);
  });
  AddPeer("opencv close", [](cv::Mat& M, cv::Mat& Other) {
    cv::morphologyEx(M, Other, cv::MORPH_CLOSE, cv::Mat());
    cv::swap(M, Other);
  });
  // With a rectangle, OpenCV makes two iterations one pass with a 5 x 5 rectangle.
  AddPeer("opencv open 2", [](cv::Mat& M, cv::Mat& Other) {
    cv::morphologyEx(M, Other, cv::MORPH_OPEN, cv::Mat(), cv::Point(-1, -1), 2);
    cv::swap(M, Other);
  });
  AddPeer("opencv close 2", [](cv::Mat& M, cv::Mat& Other) {
    cv::morphologyEx(M, Other, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 2);
    cv::swap(M, Other);
  });
  // The saturating sum of two pictures: premultiplied PLUS, and OVER at α1 = 0.
  AddPeer("opencv add pictures", [](cv::Mat& M, cv::Mat& Other) { cv::add(M, Other, M); });
  AddPeer("opencv open 4", [](cv::Mat& M, cv::Mat& Other) {
    cv::morphologyEx(M, Other, cv::MORPH_OPEN, cv::Mat(), cv::Point(-1, -1), 4);
    cv::swap(M, Other);
  });
  AddPeer("opencv close 4", [](cv::Mat& M, cv::Mat& Other) {
    cv::morphologyEx(M, Other, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 4);
    cv::swap(M, Other);
  });
  // OVER of plain colours with constant alphas: a * 0.5 + b * (1 - 0.5) * 0.8.
  AddPeer("opencv addWeighted",
          [](cv::Mat& M, cv::Mat& Other) { cv::addWeighted(M, 0.5, Other, 0.4, 0.0, M); });
  return true;
}();

}  // namespace
