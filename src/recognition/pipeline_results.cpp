/*
 * Builds the ordered JSON objects for plate records and for the result around them. The result
 * form pushes plates into its array, and that conversion runs through the plate overload.
 */
#include "recognition/pipeline_results.hpp"

#include "recognition/pipeline_interfaces.hpp"

namespace tavrin {

void to_json(nlohmann::ordered_json& json, const MMCPlateQuery& query) {
  json = nlohmann::ordered_json::object();
  json["ocr"] = query.ocr;
  json["ltrb"] = query.ltrb;
}

void to_json(nlohmann::ordered_json& json, const PlateResult& plate) {
  json = nlohmann::ordered_json::object();
  json["ocr"] = plate.ocr;
  json["ocr_conf"] = plate.ocr_conf;
  json["ltrb"] = plate.ltrb;
  json["ltrb_conf"] = plate.ltrb_conf;
  // A back-end key equal to one set above replaces that value but keeps its earlier position.
  for (const auto& [key, value] : plate.mmc.items()) json[key] = value;
}

void to_json(nlohmann::ordered_json& json, const ANPRResult& result) {
  json = nlohmann::ordered_json::object();
  json["results"] = nlohmann::ordered_json::array();
  for (const auto& plate : result.results) json["results"].push_back(plate);
  json["ltrb_proc_sec"] = result.ltrb_proc_sec;
  json["ocr_proc_sec"] = result.ocr_proc_sec;
  for (const auto& [key, value] : result.mmc_figures.items()) json[key] = value;
  // The key is absent, not null, when no error was recorded.
  if (result.mmc_error) json["mmc_error"] = *result.mmc_error;
}

}  // namespace tavrin
