// The score parser: one pass over the lines, blocks for instruments, patterns and the order list,
// names resolved at the end so that blocks may come in any order.
#include "tools/compose/Score.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace compose {

// Turns score text into a Score, throwing ScoreError with a line number at the first thing it
// cannot accept. Parser::Parse cuts the text into lines, Tokenize splits a line into words, and
// the block that is open decides which of four line handlers gets them. The handlers fill Result;
// names used in pattern cells and order rows are put on waiting lists. After the last line Resolve
// turns those names into indexes and checks that the patterns fit their columns and one another,
// which needs the whole score and so comes last.
ScoreError::ScoreError(int line, const std::string& why)
    : std::runtime_error("line " + std::to_string(line) + ": " + why), Line(line), Why(why) {
}

namespace {

// Quoted keeps a text apart from a word of the same letters: "end" in quotes does not close a
// block.
struct Token {
    std::string Text;
    bool Quoted = false;
};

// Splits one line into words and quoted texts: `name "A B" # x` gives the word name and the text A
// B. A carriage return counts as a blank, so files with Windows line ends parse the same.
std::vector<Token> Tokenize(std::string_view line, int lineNumber) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;  // a comment; inside a word '#' is a sharp (C#4)
        } else if (c == '"') {
            // There is no escape sign, so a text cannot contain a double quote, while a '#' inside
            // the quotes is plain text.
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) {
                throw ScoreError(lineNumber, "text without its closing quote");
            }
            tokens.push_back({std::string(line.substr(i + 1, close - i - 1)), true});
            i = close + 1;
        } else {
            std::size_t end = i;
            // A quote also ends a word, so a text may follow it without a blank. A '#' does not,
            // which keeps F#2 whole.
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
                   line[end] != '"') {
                ++end;
            }
            tokens.push_back({std::string(line.substr(i, end - i)), false});
            i = end;
        }
    }
    return tokens;
}

// Names cannot hold '-', '+', '#', ':', '*' or '.', and the pattern and order syntax relies on
// that to split a word such as C-4:lead*2 or bass+12. The ranges are spelled out, so the locale
// has no influence.
bool IsName(std::string_view text) {
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// Reads the whole of `text` as a decimal number within low..high, both included; `what` names the
// value in the error.
int ParseInt(std::string_view text, int line, int low, int high, std::string_view what) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!text.empty() && text[0] == '+') {
        // std::from_chars does not take a leading plus, so it is stepped over here; transpositions
        // such as +12 need this.
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    // A number followed by anything else, as in 12x, fails on `end`; one too large for an int
    // fails on `error` and gets the same message.
    if (error != std::errc() || end != last || first == last) {
        throw ScoreError(line, std::string(what) + " '" + std::string(text) + "' is not a whole number");
    }
    if (value < low || value > high) {
        throw ScoreError(line, std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
                                   ".." + std::to_string(high));
    }
    return value;
}

double ParseReal(std::string_view text, int line, double low, double high, std::string_view what) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars also reads inf and nan. A nan would slip through the range test below, as
    // both comparisons are false for it, so it is turned away here.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
        throw ScoreError(line, std::string(what) + " '" + std::string(text) + "' is not a number");
    }
    if (value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g..%g", low, high);
        throw ScoreError(line, std::string(what) + " '" + std::string(text) + "' is outside " + range);
    }
    return value;
}

// "C-4", "F#2": the semitone number (C-0 = 12), or -1 when the text is not note-shaped at all.
int ParseNote(std::string_view text, int line) {
    // Tests the shape alone. Returning -1 instead of throwing lets PatternLine go on to try the
    // word as a drum name.
    if (text.size() != 3 || text[0] < 'A' || text[0] > 'G' || (text[1] != '-' && text[1] != '#')) {
        return -1;
    }
    // From here the word is surely meant as a note, so C-9 is an error and not a failed match.
    if (text[2] < '0' || text[2] > '8') {
        throw ScoreError(line, "note '" + std::string(text) + "' has an octave outside 0..8");
    }
    static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const int letter = text[0] - 'A';
    // Letters 1 and 4 are B and E, which have no sharp of their own.
    if (text[1] == '#' && (letter == 1 || letter == 4)) {
        throw ScoreError(line, "note '" + std::string(text) + "' does not exist (no B# or E#)");
    }
    // A-4 gives 12·5 + 9 = 69 and C#4 gives 12·5 + 0 + 1 = 61; the highest note, B-8, gives 119.
    return 12 * (text[2] - '0' + 1) + kSemitone[letter] + (text[1] == '#' ? 1 : 0);
}

// Reads the words after the setting's name through `convert`, with an optional '|' where the loop
// starts. `volume 15 12 | 8 6` gives the values 15, 12, 8, 6 and LoopStart 2.
template <class T, class Convert>
FrameSequence<T> ParseSequence(const std::vector<Token>& tokens, int line, Convert convert) {
    FrameSequence<T> sequence;
    // Drops whatever a new sequence may start with, so that the line's own values are all it
    // holds.
    sequence.Values.clear();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i].Text == "|") {
            // A negative LoopStart stands for no mark so far.
            if (sequence.LoopStart >= 0) {
                throw ScoreError(line, "'" + tokens[0].Text + "' has more than one loop mark '|'");
            }
            // The mark takes no place among the values: its position is the index of the value
            // that follows.
            sequence.LoopStart = static_cast<int>(sequence.Values.size());
            continue;
        }
        sequence.Values.push_back(convert(tokens[i].Text));
    }
    // Tested before the loop mark, so a line with nothing but '|' is reported as lacking values.
    if (sequence.Values.empty()) {
        throw ScoreError(line, "'" + tokens[0].Text + "' needs at least one value");
    }
    // Here the mark was the last word, which would leave a loop with nothing to repeat.
    if (sequence.LoopStart == static_cast<int>(sequence.Values.size())) {
        throw ScoreError(line, "'" + tokens[0].Text + "' has no values after its loop mark '|'");
    }
    return sequence;
}

FrameSequence<int> ParseIntSequence(const std::vector<Token>& tokens, int line, int low, int high) {
    return ParseSequence<int>(tokens, line, [&](const std::string& text) {
        return ParseInt(text, line, low, high, tokens[0].Text + " value");
    });
}

// Like ParseIntSequence for 0..15, but the word e becomes the marker kEnvelopeLevel. Whether the
// instrument may use it is settled by CheckInstrument when the block ends.
FrameSequence<int> ParseVolumeSequence(const std::vector<Token>& tokens, int line) {
    return ParseSequence<int>(tokens, line, [&](const std::string& text) {
        if (text == "e") {
            return kEnvelopeLevel;
        }
        return ParseInt(text, line, 0, 15, tokens[0].Text + " value");
    });
}

// Holds the score under construction and the state carried from line to line. An object serves for
// one score: Parse moves Result out at the end and does not reset the rest.
class Parser {
public:
    Score Parse(std::string_view text);

private:
    enum class Block { Top, Instrument, Pattern, Order };

    void TopLine(const std::vector<Token>& tokens, int line);
    void InstrumentLine(const std::vector<Token>& tokens, int line);
    void PatternLine(const std::vector<Token>& tokens, int line);
    void OrderLine(const std::vector<Token>& tokens, int line);
    void Resolve();
    static void CheckInstrument(const Instrument& instrument, int line);
    void CheckName(const Token& token, int line, std::string_view what);
    std::string Text(const std::vector<Token>& tokens, int line);

    Score Result;
    Block Current = Block::Top;
    // Line of the word that opened the latest block, reported when its 'end' is missing.
    int BlockLine = 0;
    // Frames per row for the order rows still to come. Both the top-level 'speed' and the one
    // inside the order list set it, and OrderLine copies it into the row it builds.
    int Speed = 6;
    bool SawOrder = false;
    bool LoopMarked = false;
    // Names waiting for the end of the score: instrument names of notes, drum names of drum cells.
    struct PendingName {
        // Positions are kept as indexes, since pointers to cells would go stale when the vectors
        // grow.
        std::size_t PatternIndex;
        std::size_t RowIndex;
        std::string Name;
        bool IsDrum;
    };
    std::vector<PendingName> Pending;
    struct PendingRef {
        // One entry per named track of an order row; a '-' leaves none.
        std::size_t OrderIndex;
        int Track;
        std::string Name;
    };
    std::vector<PendingRef> PendingRefs;
    // From a name to its position in Result. The kinds have maps of their own, so an instrument
    // and a pattern may share a name.
    std::map<std::string, int> InstrumentIndex, DrumIndex, PatternIndex;
    bool SawName = false, SawAuthor = false;
};

void Parser::CheckName(const Token& token, int line, std::string_view what) {
    if (token.Quoted || !IsName(token.Text)) {
        throw ScoreError(line, std::string(what) + " name '" + token.Text +
                                   "' must start with a letter and hold only letters, digits and '_'");
    }
}

// Returns the text of a line such as `author "..."`, which must be one word and one quoted text.
std::string Parser::Text(const std::vector<Token>& tokens, int line) {
    if (tokens.size() != 2 || !tokens[1].Quoted) {
        throw ScoreError(line, "'" + tokens[0].Text + "' needs one text in double quotes");
    }
    for (const char c : tokens[1].Text) {
        // Without the cast, bytes above 127 would be negative where char is signed and be refused
        // as control characters.
        if (static_cast<unsigned char>(c) < 32) {
            throw ScoreError(line, "'" + tokens[0].Text + "' text holds a control character");
        }
    }
    return tokens[1].Text;
}

// Handles a line outside the blocks. 'instrument', 'pattern' and 'order' switch Current, which
// sends the following lines to another handler until 'end'. A repeated 'name', 'author' or
// 'comment' replaces the earlier one.
void Parser::TopLine(const std::vector<Token>& tokens, int line) {
    const std::string& word = tokens[0].Text;
    if (tokens[0].Quoted) {
        throw ScoreError(line, "a line cannot start with a text in quotes");
    }
    if (word == "name") {
        Result.Name = Text(tokens, line);
        SawName = true;
    } else if (word == "author") {
        Result.Author = Text(tokens, line);
        SawAuthor = true;
    } else if (word == "comment") {
        Result.Comment = Text(tokens, line);
    } else if (word == "speed") {
        if (tokens.size() != 2) {
            throw ScoreError(line, "'speed' needs one number: frames per row");
        }
        Speed = ParseInt(tokens[1].Text, line, 1, 255, "speed");
    } else if (word == "drumvoice") {
        if (tokens.size() != 2 || (tokens[1].Text != "A" && tokens[1].Text != "B" && tokens[1].Text != "C")) {
            throw ScoreError(line, "'drumvoice' needs one voice: A, B or C");
        }
        // Voices count from 1 here: A is 1, B is 2, C is 3.
        Result.DrumVoice = tokens[1].Text[0] - 'A' + 1;
    } else if (word == "drumrate") {
        if (tokens.size() != 2) {
            throw ScoreError(line, "'drumrate' needs one number: samples per second");
        }
        Result.DrumRate = ParseReal(tokens[1].Text, line, 2000.0, 25000.0, "drum rate");
    } else if (word == "drum") {
        if (tokens.size() != 3 && tokens.size() != 4) {
            throw ScoreError(line, "'drum' needs a name and a sound (kick, snare or hat), and may give a voice");
        }
        CheckName(tokens[1], line, "drum");
        Drum drum;
        drum.Name = tokens[1].Text;
        drum.Line = line;
        if (tokens[2].Text == "kick") {
            drum.Sound = DrumSound::Kick;
        } else if (tokens[2].Text == "snare") {
            drum.Sound = DrumSound::Snare;
        } else if (tokens[2].Text == "hat") {
            drum.Sound = DrumSound::Hat;
        } else {
            throw ScoreError(line, "unknown drum sound '" + tokens[2].Text + "' (kick, snare or hat)");
        }
        if (tokens.size() == 4) {
            if (tokens[3].Text != "A" && tokens[3].Text != "B" && tokens[3].Text != "C") {
                throw ScoreError(line, "a drum's voice is A, B or C");
            }
            // Same numbering as DrumVoice; without a fourth word the field keeps its default.
            drum.Voice = tokens[3].Text[0] - 'A' + 1;
        }
        if (DrumIndex.count(drum.Name) != 0 || ParseNote(drum.Name, line) >= 0) {
            throw ScoreError(line, "drum '" + drum.Name + "' is defined twice or looks like a note");
        }
        if (Result.Drums.size() == 32) {
            throw ScoreError(line, "a song holds at most 32 drums");
        }
        // The size before the push is the index the new drum will get, so the map entry has to be
        // made first.
        DrumIndex[drum.Name] = static_cast<int>(Result.Drums.size());
        Result.Drums.push_back(drum);
    } else if (word == "instrument" || word == "pattern") {
        if (tokens.size() != 2) {
            throw ScoreError(line, "'" + word + "' needs one name");
        }
        CheckName(tokens[1], line, word);
        // A reference, so that the new entry lands in the member map and later definitions and
        // Resolve find it.
        std::map<std::string, int>& index = word == "instrument" ? InstrumentIndex : PatternIndex;
        if (index.count(tokens[1].Text) != 0) {
            throw ScoreError(line, word + " '" + tokens[1].Text + "' is defined twice");
        }
        BlockLine = line;
        if (word == "instrument") {
            index[tokens[1].Text] = static_cast<int>(Result.Instruments.size());
            // InstrumentLine works on the last element, so the new instrument must be in the list
            // before Current changes.
            Result.Instruments.push_back(Instrument{});
            Result.Instruments.back().Name = tokens[1].Text;
            Result.Instruments.back().Line = line;
            Current = Block::Instrument;
        } else {
            index[tokens[1].Text] = static_cast<int>(Result.Patterns.size());
            Result.Patterns.push_back(Pattern{tokens[1].Text, line, {}});
            Current = Block::Pattern;
        }
    } else if (word == "order") {
        if (tokens.size() != 1) {
            throw ScoreError(line, "'order' stands alone on its line");
        }
        // The flag stays set after the block closes, so a second 'order' is refused wherever it
        // stands.
        if (SawOrder) {
            throw ScoreError(line, "the score has a second order list");
        }
        SawOrder = true;
        BlockLine = line;
        Current = Block::Order;
    } else if (word == "end") {
        throw ScoreError(line, "'end' without a block to close");
    } else {
        throw ScoreError(line, "unknown word '" + word + "'");
    }
}

// Applies one setting to the instrument opened last. A repeated sequence setting such as 'volume'
// replaces the earlier one, while envelope and effect settings exclude one another in whichever
// order they come.
void Parser::InstrumentLine(const std::vector<Token>& tokens, int line) {
    Instrument& instrument = Result.Instruments.back();
    const std::string& word = tokens[0].Text;
    // Number of words after the setting's name, so tokens[count] is the last one.
    const std::size_t count = tokens.size() - 1;
    auto needEffectFree = [&]() {
        if (instrument.Effect != InstrumentEffect::None) {
            throw ScoreError(line, "instrument '" + instrument.Name + "' already plays through an effect");
        }
    };
    auto needEnvelopeFree = [&]() {
        if (instrument.Envelope != EnvelopeUse::None) {
            throw ScoreError(line, "instrument '" + instrument.Name + "' already uses the hardware envelope");
        }
    };
    if (word == "volume") {
        instrument.Volume = ParseVolumeSequence(tokens, line);
    } else if (word == "release") {
        instrument.Release = ParseVolumeSequence(tokens, line);
    } else if (word == "arp") {
        instrument.Arpeggio = ParseIntSequence(tokens, line, -48, 48);
    } else if (word == "pitch") {
        instrument.Pitch = ParseIntSequence(tokens, line, -4800, 4800);
    } else if (word == "noise") {
        instrument.NoisePeriod = ParseIntSequence(tokens, line, 0, 31);
    } else if (word == "mix") {
        instrument.Mix = ParseSequence<Mixing>(tokens, line, [&](const std::string& text) {
            if (text == "tone") {
                return Mixing::Tone;
            }
            if (text == "noise") {
                return Mixing::Noise;
            }
            if (text == "both") {
                return Mixing::Both;
            }
            if (text == "off") {
                return Mixing::Off;
            }
            throw ScoreError(line, "mix value '" + text + "' is none of tone, noise, both, off");
        });
    } else if (word == "vibrato") {
        if (count != 3) {
            throw ScoreError(line, "'vibrato' needs delay, period (frames) and depth (cents)");
        }
        instrument.VibratoDelay = ParseInt(tokens[1].Text, line, 0, 10000, "vibrato delay");
        instrument.VibratoPeriod = ParseInt(tokens[2].Text, line, 2, 1000, "vibrato period");
        instrument.VibratoDepth = ParseInt(tokens[3].Text, line, 0, 1200, "vibrato depth");
    } else if (word == "envelope") {
        if (count != 2) {
            throw ScoreError(line, "'envelope' needs a shape (0..15) and a period (0..65535)");
        }
        needEnvelopeFree();
        // Tested ahead of the general case below to give the sync buzzer its own message; the SID
        // effects are what is left for the next test.
        if (instrument.Effect == InstrumentEffect::SyncBuzzer) {
            throw ScoreError(line, "a sync buzzer drives the envelope itself");
        }
        if (instrument.Effect != InstrumentEffect::None) {
            throw ScoreError(line, "a SID voice plays fixed levels and cannot use the envelope");
        }
        instrument.Envelope = EnvelopeUse::Fixed;
        instrument.EnvelopeShape = ParseInt(tokens[1].Text, line, 0, 15, "envelope shape");
        instrument.EnvelopePeriod = ParseInt(tokens[2].Text, line, 0, 65535, "envelope period");
    } else if (word == "buzzer") {
        if (count < 1 || count > 2) {
            throw ScoreError(line, "'buzzer' needs a shape (8, 10, 12 or 14) and may give an octave");
        }
        needEnvelopeFree();
        if (instrument.Effect != InstrumentEffect::None) {
            throw ScoreError(line, "a buzzer cannot be combined with an effect");
        }
        const int shape = ParseInt(tokens[1].Text, line, 0, 15, "buzzer shape");
        // These four shapes repeat and so can sound as a tone; the others run once and then hold a
        // level. Numbers outside 0..15 have already failed in ParseInt with a range message.
        if (shape != 8 && shape != 10 && shape != 12 && shape != 14) {
            throw ScoreError(line, "buzzer shape " + std::to_string(shape) + " does not repeat (use 8, 10, 12 or 14)");
        }
        instrument.Envelope = EnvelopeUse::Buzzer;
        instrument.EnvelopeShape = shape;
        instrument.BuzzerOctave = count == 2 ? ParseInt(tokens[2].Text, line, -3, 3, "buzzer octave") : 0;
    } else if (word == "sid" || word == "sinussid") {
        if (count > 2) {
            throw ScoreError(line, "'" + word + "' takes at most a ratio and a detune in cents");
        }
        // The two tests together keep an instrument to a single sound source beyond the plain
        // voice: one effect, and no envelope beside it.
        needEffectFree();
        if (instrument.Envelope != EnvelopeUse::None) {
            throw ScoreError(line, "a SID voice plays fixed levels and cannot use the envelope");
        }
        instrument.Effect = word == "sid" ? InstrumentEffect::Sid : InstrumentEffect::SinusSid;
        // Both values are optional but go by position, so a detune needs a ratio before it: `sid 1
        // -10`. Without them the ratio is 1 and the detune 0.
        instrument.EffectRatio = count >= 1 ? ParseReal(tokens[1].Text, line, 0.125, 8.0, "ratio") : 1.0;
        instrument.EffectDetune = count == 2 ? ParseInt(tokens[2].Text, line, -1200, 1200, "detune") : 0;
    } else if (word == "syncbuzzer") {
        if (count > 1) {
            throw ScoreError(line, "'syncbuzzer' takes at most a shape");
        }
        needEffectFree();
        if (instrument.Envelope != EnvelopeUse::None) {
            throw ScoreError(line, "a sync buzzer drives the envelope itself");
        }
        instrument.Effect = InstrumentEffect::SyncBuzzer;
        instrument.SyncShape = count == 1 ? ParseInt(tokens[1].Text, line, 0, 15, "sync buzzer shape") : 8;
    } else {
        throw ScoreError(line, "unknown instrument setting '" + word + "'");
    }
}

// Appends the cells of one line to the pattern opened last. Each word is a cell of its own, so
// line breaks have no meaning: `C-4:lead ...*3` adds four rows.
void Parser::PatternLine(const std::vector<Token>& tokens, int line) {
    Pattern& pattern = Result.Patterns.back();
    for (const Token& token : tokens) {
        if (token.Quoted) {
            throw ScoreError(line, "a pattern row cannot be a text in quotes");
        }
        std::string text = token.Text;
        int repeat = 1;
        if (const std::size_t star = text.find('*'); star != std::string::npos) {
            // The count is cut off before the cell is read. A star with nothing after it hands
            // ParseInt an empty text, which it refuses.
            repeat = ParseInt(std::string_view(text).substr(star + 1), line, 1, 1024, "repeat count");
            text.resize(star);
        }
        Cell cell;
        cell.Line = line;
        std::string name;
        // These fixed words go first, since off and cut would otherwise pass as drum names.
        if (text == "." || text == "...") {
            cell.Kind = CellKind::Continue;
        } else if (text == "===" || text == "off") {
            cell.Kind = CellKind::NoteOff;
        } else if (text == "---" || text == "cut") {
            cell.Kind = CellKind::Cut;
        } else {
            const std::size_t colon = text.find(':');
            // Without a colon `colon` is npos, and substr then takes the whole word.
            const std::string noteText = text.substr(0, colon);
            // A word shaped like a note but with a bad octave throws inside this call; the value
            // -1 leaves the drum name as the last possibility.
            const int note = ParseNote(noteText, line);
            if (note >= 0) {
                cell.Kind = CellKind::Note;
                cell.Note = note;
                // A bare note leaves `name` empty, so nothing is queued and the cell's instrument
                // keeps its default. A colon with nothing behind it fails in IsName.
                if (colon != std::string::npos) {
                    name = text.substr(colon + 1);
                    if (!IsName(name)) {
                        throw ScoreError(line, "'" + name + "' after the note is not an instrument name");
                    }
                }
            } else if (colon == std::string::npos && IsName(text)) {
                cell.Kind = CellKind::Drum;
                name = text;
            } else {
                throw ScoreError(line, "'" + token.Text + "' is not a note (like C-4 or F#2:lead), '...', " +
                                           "'===', '---' or a drum name");
            }
        }
        // The limit is tested with the repeats included and before a row is added.
        if (pattern.Rows.size() + static_cast<std::size_t>(repeat) > 1024) {
            throw ScoreError(line, "pattern '" + pattern.Name + "' is longer than 1024 rows");
        }
        for (int i = 0; i < repeat; ++i) {
            if (!name.empty()) {
                // Taken before the push below, Rows.size() is the index this cell is about to get.
                // Each repeat queues its own entry, because Resolve fills in cells one at a time.
                Pending.push_back({Result.Patterns.size() - 1, pattern.Rows.size(), name, cell.Kind == CellKind::Drum});
            }
            pattern.Rows.push_back(cell);
        }
    }
}

// Handles a line of the order list: a loop mark, a speed change, or a row of patterns such as
// `lead bass+12 - drums x2`.
void Parser::OrderLine(const std::vector<Token>& tokens, int line) {
    const std::string& word = tokens[0].Text;
    // With further words on the line, 'loop' is read as the name of the first pattern.
    if (word == "loop" && tokens.size() == 1) {
        if (LoopMarked) {
            throw ScoreError(line, "the order list has a second loop mark");
        }
        LoopMarked = true;
        // The mark belongs to the row that comes next, whose index equals the present size. Parse
        // checks at the end that such a row exists.
        Result.LoopRow = static_cast<int>(Result.Order.size());
        Result.LoopLine = line;
        return;
    }
    if (word == "speed") {
        if (tokens.size() != 2) {
            throw ScoreError(line, "'speed' needs one number: frames per row");
        }
        // Rows already in the list keep the speed that was copied into them.
        Speed = ParseInt(tokens[1].Text, line, 1, 255, "speed");
        return;
    }
    if (tokens.size() != kTracks && tokens.size() != kTracks + 1) {
        throw ScoreError(line,
                         "an order row names 4 patterns (voices A, B, C, drums; '-' for none), "
                         "and may end with a repeat like x2");
    }
    int repeat = 1;
    if (tokens.size() == kTracks + 1) {
        const std::string& last = tokens[kTracks].Text;
        if (last.size() < 2 || last[0] != 'x') {
            throw ScoreError(line, "the fifth word of an order row must be a repeat like x2");
        }
        repeat = ParseInt(std::string_view(last).substr(1), line, 1, 256, "order repeat");
    }
    // Repeats are written out as separate rows, so they count in full towards the limit.
    if (Result.Order.size() + static_cast<std::size_t>(repeat) > 65536) {
        throw ScoreError(line, "the order list is longer than 65536 rows");
    }
    OrderRow row;
    row.Line = line;
    row.Speed = Speed;
    std::string names[kTracks];
    for (int track = 0; track < kTracks; ++track) {
        std::string text = tokens[static_cast<std::size_t>(track)].Text;
        if (tokens[static_cast<std::size_t>(track)].Quoted) {
            throw ScoreError(line, "an order row cannot hold a text in quotes");
        }
        // A lone '-' has to be caught before the search for a sign, which would take it for a
        // transposition without a number.
        if (text == "-") {
            continue;
        }
        const std::size_t sign = text.find_first_of("+-");
        if (sign != std::string::npos) {
            // The sign is part of what is parsed: bass-12 gives -12 and leaves the name bass.
            row.Transpose[track] = ParseInt(std::string_view(text).substr(sign), line, -48, 48, "transposition");
            // The last track holds drums, which have no pitch to move; even +0 is refused there.
            if (track == kTracks - 1) {
                throw ScoreError(line, "a drum pattern cannot be transposed");
            }
            text.resize(sign);
        }
        if (!IsName(text)) {
            throw ScoreError(line, "'" + tokens[static_cast<std::size_t>(track)].Text +
                                       "' is not a pattern name (with an optional +N or -N)");
        }
        names[track] = text;
    }
    for (int i = 0; i < repeat; ++i) {
        for (int track = 0; track < kTracks; ++track) {
            if (!names[track].empty()) {
                // The patterns may be defined further down in the text, so the name is queued and
                // Resolve fills in row.Pattern.
                PendingRefs.push_back({Result.Order.size(), track, names[track]});
            }
        }
        Result.Order.push_back(row);
    }
}

// Volume 'e' means "the envelope", which only instruments that drive the envelope have.
void Parser::CheckInstrument(const Instrument& instrument, int line) {
    // Runs at the block's 'end' because 'volume e' may stand above the line that sets the
    // envelope. A sync buzzer counts as driving it too.
    if (instrument.Envelope != EnvelopeUse::None || instrument.Effect == InstrumentEffect::SyncBuzzer) {
        return;
    }
    for (const FrameSequence<int>* sequence : {&instrument.Volume, &instrument.Release}) {
        for (const int value : sequence->Values) {
            if (value == kEnvelopeLevel) {
                throw ScoreError(line, "instrument '" + instrument.Name +
                                           "' uses volume e without an envelope, buzzer or syncbuzzer");
            }
        }
    }
}

// Works in three steps that build on each other: names in cells, then patterns in order rows, then
// the lengths within a row. The last step reads the indexes the second one stores.
void Parser::Resolve() {
    for (const PendingName& pending : Pending) {
        Cell& cell = Result.Patterns[pending.PatternIndex].Rows[pending.RowIndex];
        const std::map<std::string, int>& index = pending.IsDrum ? DrumIndex : InstrumentIndex;
        const auto found = index.find(pending.Name);
        if (found == index.end()) {
            // The error carries the line of the cell, not the last line of the score.
            throw ScoreError(cell.Line, std::string(pending.IsDrum ? "unknown drum '" : "unknown instrument '") +
                                            pending.Name + "'");
        }
        (pending.IsDrum ? cell.DrumIndex : cell.Instrument) = found->second;
    }
    for (const PendingRef& ref : PendingRefs) {
        OrderRow& row = Result.Order[ref.OrderIndex];
        const auto found = PatternIndex.find(ref.Name);
        if (found == PatternIndex.end()) {
            throw ScoreError(row.Line, "unknown pattern '" + ref.Name + "'");
        }
        const Pattern& pattern = Result.Patterns[static_cast<std::size_t>(found->second)];
        for (const Cell& cell : pattern.Rows) {
            const bool drum = cell.Kind == CellKind::Drum;
            // The last track takes drums and continuations and nothing else; the test further down
            // keeps drums out of the three voice tracks. Both errors name the order row's line
            // and, in brackets, the line of the offending cell.
            if (ref.Track == kTracks - 1 && !drum && cell.Kind != CellKind::Continue) {
                throw ScoreError(row.Line, "pattern '" + ref.Name +
                                               "' in the drum column holds more than drums"
                                               " (line " +
                                               std::to_string(cell.Line) + ")");
            }
            if (ref.Track < kTracks - 1 && drum) {
                throw ScoreError(row.Line, "pattern '" + ref.Name + "' holds drums (line " + std::to_string(cell.Line) +
                                               ") and stands in a voice column");
            }
        }
        row.Pattern[ref.Track] = found->second;
    }
    for (const OrderRow& row : Result.Order) {
        std::size_t length = 0;
        for (int track = 0; track < kTracks; ++track) {
            // A negative index is a track given as '-', which has no length to compare.
            if (row.Pattern[track] < 0) {
                continue;
            }
            const std::size_t rows = Result.Patterns[static_cast<std::size_t>(row.Pattern[track])].Rows.size();
            // Zero means no pattern seen so far. That is unambiguous, because Parse refuses a
            // pattern without rows.
            if (length != 0 && rows != length) {
                throw ScoreError(row.Line, "the patterns of this order row differ in length (" +
                                               std::to_string(length) + " and " + std::to_string(rows) + " rows)");
            }
            length = rows;
        }
        // Reached with length 0 when all four tracks are '-': such a row would have no duration.
        if (length == 0) {
            throw ScoreError(row.Line, "an order row needs at least one pattern");
        }
    }
}

// Walks through the text line by line, closes blocks itself and passes all other lines to the
// handler for Current. The checks on the score as a whole follow the loop, and Resolve runs when
// they have passed.
Score Parser::Parse(std::string_view text) {
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // The last line may lack a line feed.
            end = text.size();
        }
        ++line;
        const std::string_view lineText = text.substr(start, end - start);
        if (lineText.find('\0') != std::string_view::npos) {
            throw ScoreError(line, "the line holds a zero byte");
        }
        const std::vector<Token> tokens = Tokenize(lineText, line);
        // Moved on before the `continue` statements below; otherwise a blank line would be read
        // forever.
        start = end + 1;
        if (tokens.empty()) {
            continue;
        }
        // Outside a block 'end' goes on to TopLine, which reports it.
        if (Current != Block::Top && tokens[0].Text == "end" && !tokens[0].Quoted) {
            if (tokens.size() != 1) {
                throw ScoreError(line, "'end' stands alone on its line");
            }
            // Resolve relies on patterns having at least one row, so an empty one is stopped here,
            // even if no order row uses it.
            if (Current == Block::Pattern && Result.Patterns.back().Rows.empty()) {
                throw ScoreError(line, "pattern '" + Result.Patterns.back().Name + "' has no rows");
            }
            if (Current == Block::Instrument) {
                CheckInstrument(Result.Instruments.back(), line);
            }
            Current = Block::Top;
            continue;
        }
        switch (Current) {
            case Block::Top: TopLine(tokens, line); break;
            case Block::Instrument: InstrumentLine(tokens, line); break;
            case Block::Pattern: PatternLine(tokens, line); break;
            case Block::Order: OrderLine(tokens, line); break;
        }
    }
    line = std::max(line, 1);
    if (Current != Block::Top) {
        throw ScoreError(BlockLine, "this block has no 'end'");
    }
    if (!SawOrder || Result.Order.empty()) {
        throw ScoreError(SawOrder ? BlockLine : line, "the score has no order rows");
    }
    // The flags record that the lines were there, so `name ""` is enough.
    if (!SawName || !SawAuthor) {
        throw ScoreError(1, "the score needs a 'name' and an 'author'");
    }
    // With three rows listed, a mark after the last one has set LoopRow to 3, one past the end.
    if (Result.LoopRow >= static_cast<int>(Result.Order.size())) {
        throw ScoreError(Result.LoopLine, "the loop mark stands after the last order row");
    }
    Resolve();
    // Result is a member, which a plain return would copy; the move leaves the parser spent.
    return std::move(Result);
}

}  // namespace

// Makes a new Parser per call, so nothing is carried over from one score to the next.
Score ParseScore(std::string_view text) {
    Parser parser;
    return parser.Parse(text);
}

}  // namespace compose
