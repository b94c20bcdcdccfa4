/*
 * Asks a worklist server for one station's steps over a DICOM association and turns the pending
 * responses into entries sorted by start time. QueryWorklist negotiates, sends the data set that
 * Query builds and hands the answers to EntryOf, which keeps the patient's values as received and
 * makes separate UTF-8 texts for display. The word search in NamesAny works on such UTF-8 texts to
 * find a side or the ear. A failure comes back as the answer's error, with no entries.
 */
#include "dicom/Worklist.h"

#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scu.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "dicom/Association.h"
#include "dicom/DicomText.h"

namespace tovira::dicom {
namespace {

constexpr const char* kWorklistFind = "1.2.840.10008.5.1.4.31";

// ASCII only: the bytes of a Japanese character count as word boundaries, so "ear" is found in
// "左ear".
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `text` (UTF-8) holds one of `words`: a Japanese word anywhere, an
// English one (given in lower case) in any case but only as a whole word.
bool NamesAny(std::string_view text, std::initializer_list<std::string_view> words) {
  std::string lower(text);
  // Only A to Z change, so multi-byte characters stay intact and Japanese words still match.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const std::string_view word : words) {
    // The first byte decides the rule for the whole word, so a word must not be empty.
    const bool english = IsAsciiLetter(word.front());
    // A rejected match does not end the search: in "cleft left" the hit at 1 follows a letter, the
    // one at 6 counts.
    for (std::size_t at = lower.find(word); at != std::string::npos;
         at = lower.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if (!english || ((at == 0 || !IsAsciiLetter(lower[at - 1])) &&
                       (end == lower.size() || !IsAsciiLetter(lower[end])))) {
        return true;
      }
    }
  }
  return false;
}

// The lookup's status is ignored: an absent element gives an empty string.
std::string Get(DcmItem& item, const DcmTagKey& tag) {
  OFString value;
  item.findAndGetOFStringArray(tag, value);
  return value.c_str();
}

// The query: every key the station keeps is asked for empty; the step must be
// for this station on this day.
std::unique_ptr<DcmDataset> Query(std::string_view stationAeTitle, std::string_view date) {
  auto query = std::make_unique<DcmDataset>();
  for (const DcmTagKey& key :
       {DCM_SpecificCharacterSet, DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate,
        DCM_PatientSex, DCM_AccessionNumber, DCM_StudyInstanceUID,
        DCM_RequestedProcedureDescription, DCM_RequestedProcedureID}) {
    // In C-FIND an empty key matches any value and asks for it back, so a tag that EntryOf reads
    // must be listed in the query.
    query->insertEmptyElement(key);
  }
  DcmItem* step = nullptr;
  // Creates the sequence and its item if needed; the data set owns the item, so `step` is not
  // freed here.
  query->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
  if (step != nullptr) {
    step->putAndInsertString(DCM_ScheduledStationAETitle, std::string(stationAeTitle).c_str());
    step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, std::string(date).c_str());
    step->insertEmptyElement(DCM_ScheduledProcedureStepStartTime);
    step->insertEmptyElement(DCM_Modality);
    step->insertEmptyElement(DCM_ScheduledProcedureStepDescription);
  }
  return query;
}

WorklistEntry EntryOf(DcmDataset& answer) {
  WorklistEntry entry;
  Patient& patient = entry.patient;
  patient.characterSet = Get(answer, DCM_SpecificCharacterSet);
  patient.patientName = Get(answer, DCM_PatientName);
  patient.patientId = Get(answer, DCM_PatientID);
  patient.birthDate = Get(answer, DCM_PatientBirthDate);
  patient.sex = Get(answer, DCM_PatientSex);
  patient.accessionNumber = Get(answer, DCM_AccessionNumber);
  patient.studyInstanceUid = Get(answer, DCM_StudyInstanceUID);
  patient.requestedProcedure = Get(answer, DCM_RequestedProcedureDescription);

  // The texts for the operator, in UTF-8 whatever the server's character set.
  const auto shown = [&](DcmItem& item, const DcmTagKey& tag) {
    return DicomTextToUtf8(Get(item, tag), patient.characterSet);
  };
  entry.nameForDisplay = shown(answer, DCM_PatientName);
  // Done after the conversion, because in ISO 2022 text the byte of "^" can be half of a kanji.
  // "A^B^^" ends as "A B".
  std::replace(entry.nameForDisplay.begin(), entry.nameForDisplay.end(), '^', ' ');
  while (!entry.nameForDisplay.empty() && entry.nameForDisplay.back() == ' ') {
    entry.nameForDisplay.pop_back();
  }
  entry.procedure = shown(answer, DCM_RequestedProcedureDescription);
  DcmItem* step = nullptr;
  if (answer.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good() &&
      step != nullptr) {
    // "093000" becomes "0930"; an empty time stays empty.
    entry.startTime = Get(*step, DCM_ScheduledProcedureStepStartTime).substr(0, 4);
    if (entry.procedure.empty()) {
      // The side and the region of the objects come from the same text.
      patient.requestedProcedure = Get(*step, DCM_ScheduledProcedureStepDescription);
      entry.procedure = shown(*step, DCM_ScheduledProcedureStepDescription);
    }
  }
  // Taken only now, so that a step description used as the fallback counts too.
  patient.laterality = LateralityOf(entry.procedure);
  return entry;
}

}  // namespace

WorklistAnswer QueryWorklist(const Peer& server, std::string_view stationAeTitle,
                             std::string_view date, const SendLimits& limits) {
  WorklistAnswer answer;
  DcmSCU scu;
  ConfigureAssociation(scu, server, stationAeTitle, limits);
  OFList<OFString> transfers;
  transfers.push_back(UID_LittleEndianExplicitTransferSyntax);
  transfers.push_back(UID_LittleEndianImplicitTransferSyntax);
  scu.addPresentationContext(kWorklistFind, transfers);

  OFCondition condition = scu.initNetwork();
  if (condition.good()) {
    condition = scu.negotiateAssociation();
  }
  if (condition.bad()) {
    answer.error = "The worklist server " + server.aeTitle + " at " + server.host + ":" +
                   std::to_string(server.port) + " cannot be reached: " + condition.text();
    return answer;
  }
  // The empty transfer syntax accepts whichever one the server chose; 0 means it accepted no
  // worklist context.
  const T_ASC_PresentationContextID context = scu.findPresentationContextID(kWorklistFind, "");
  if (context == 0) {
    answer.error = "The worklist server " + server.aeTitle + " does not answer worklist queries.";
    scu.releaseAssociation();
    return answer;
  }
  const std::unique_ptr<DcmDataset> query = Query(stationAeTitle, date);
  OFList<QRResponse*> responses;
  condition = scu.sendFINDRequest(context, query.get(), &responses);
  // Runs even when the request failed, since responses that arrived before the failure must be
  // freed too.
  for (QRResponse* response : responses) {
    if (response != nullptr && response->m_dataset != nullptr &&
        DICOM_PENDING_STATUS(response->m_status)) {
      answer.entries.push_back(EntryOf(*response->m_dataset));
    }
    // The response owns its data set; EntryOf has already copied the texts out.
    delete response;
  }
  if (condition.bad()) {
    answer.error = "The worklist query broke off: " + std::string(condition.text());
    // A partial list is dropped so that it cannot pass for the whole day.
    answer.entries.clear();
  }
  if (scu.isConnected()) {
    scu.releaseAssociation();
  }
  // Equal times keep the server's order, and entries without a time come first.
  std::stable_sort(
      answer.entries.begin(), answer.entries.end(),
      [](const WorklistEntry& a, const WorklistEntry& b) { return a.startTime < b.startTime; });
  return answer;
}

std::string LateralityOf(std::string_view procedureUtf8) {
  if (NamesAny(procedureUtf8, {"両", "both", "bilateral"})) {
    return "";
  }
  const bool right = NamesAny(procedureUtf8, {"右", "right"});
  const bool left = NamesAny(procedureUtf8, {"左", "left"});
  // Equal covers both cases without a single side: neither word found, or both.
  if (right == left) {
    return "";
  }
  return right ? "R" : "L";
}

bool NamesTheEar(std::string_view procedureUtf8) {
  // "ears" needs its own place because whole-word matching rejects "ear" inside it; "hearing"
  // matches neither.
  return NamesAny(procedureUtf8, {"耳", "ear", "ears"});
}

std::optional<int> ExaminationIdOf(const WorklistEntry& entry) {
  const std::string& id = entry.patient.patientId;
  // Eight digits give at most 99999999, which fits an int, so stoi cannot overflow; leading zeros
  // vanish, "00000042" giving 42.
  if (id.empty() || id.size() > 8 ||
      !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoi(id);
}

}  // namespace tovira::dicom
