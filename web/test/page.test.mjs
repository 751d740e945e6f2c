// Drives the player page (web/build.sh's output) in headless Chromium:
//   node page.test.mjs SITE_DIR YMTOOL
// - whole-song renders in the page hash the same as `ymtool render --format raw` for a table of songs
//   (the built-in one packed and plain, YM3!, YM3b, YM5!, YM6! written here or by ymtool, and the
//   readers' reference files of VTX, PSG, RSF, FYM, VGM and VGZ);
// - the AudioWorklet path plays 10 s at 44.1 and 48 kHz with no underrun, its first second equal to
//   the render's;
// - a damaged song shows its one-line error, and the page then opens and plays a good one.
// Prints the figures docs/web.md quotes (render time in the page and natively, start to first sound).
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from './server.mjs';

const [site, ymtool] = process.argv.slice(2);
if (!site || !ymtool) {
  console.error('usage: node page.test.mjs SITE_DIR YMTOOL');
  process.exit(2);
}
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const failures = [];
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) {
    failures.push(name);
  }
}

function run(args, options) {
  const r = spawnSync(ymtool, args, { maxBuffer: 1 << 30, ...options });
  if (r.status !== 0) {
    throw new Error(`ymtool ${args.join(' ')}: ${r.stderr}`);
  }
  return r.stdout;
}
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const nativeRender = (file, extra = []) => run(['render', file, '--format', 'raw', '-o', '-', '-q', ...extra]);

// The served folder: the site and the songs of the table.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ymweb-'));
fs.cpSync(site, root, { recursive: true });
const songs = path.join(root, 'songs');
fs.mkdirSync(songs);
// The song player.js carries inside, as the page's built-in button plays it.
const builtin = new URL('../../resources/music.lzh', import.meta.url).pathname;
fs.copyFileSync(builtin, path.join(songs, 'music.lzh'));
run(['unpack', builtin, path.join(songs, 'music.ym')]);
const ym6 = fs.readFileSync(path.join(songs, 'music.ym'));
// The texts are Latin-1 bytes, and may hold what JSON must escape: a name with an e acute (0xe9),
// an author with a quote and a backslash.
const latin1 = Buffer.from(ym6);
const nameAt = latin1.indexOf('Brightwater\0', 0, 'latin1');
const authorAt = latin1.indexOf('Korvel\0', 0, 'latin1');
latin1[nameAt + 2] = 0xe9;
latin1.write('K"r\\el', authorAt, 'latin1');
fs.writeFileSync(path.join(songs, 'latin1.ym'), latin1);
const ym5 = Buffer.from(ym6);
ym5.write('YM5!', 0, 'latin1');
fs.writeFileSync(path.join(songs, 'music5.ym'), ym5);
run(['pack', '-1', path.join(songs, 'music5.ym'), path.join(songs, 'music5.lzh')]);
// YM3!: 14 registers of every frame, register after register; a tune of a few notes with noise and
// an envelope, made from a counter so that it is the same every run.
function ym3(frames, loop) {
  const data = Buffer.alloc(14 * frames);
  for (let f = 0; f < frames; f++) {
    const regs = [(f * 37) & 0xff, (f >> 3) & 0x0f, (f * 11) & 0xff, 1 + ((f >> 4) & 7), 0x80 ^ f & 0xff, 2,
                  (f >> 1) & 0x1f, 0x38 ^ ((f >> 5) & 7), 0x0f, 10 + (f & 3), f % 50 === 0 ? 0x10 : 12, 0x40,
                  0x10, f % 50 === 0 ? 0x0e : 0xff];
    regs.forEach((v, r) => { data[r * frames + f] = v; });
  }
  const tail = loop === undefined ? Buffer.alloc(0) : Buffer.alloc(4);
  if (loop !== undefined) {
    tail.writeUInt32LE(loop);
  }
  return Buffer.concat([Buffer.from(loop === undefined ? 'YM3!' : 'YM3b', 'latin1'), data, tail]);
}
fs.writeFileSync(path.join(songs, 'tune3.ym'), ym3(250));
fs.writeFileSync(path.join(songs, 'tune3b.ym'), ym3(300, 120));
const ym2 = ym3(100);
ym2.write('YM2!', 0, 'latin1');
fs.writeFileSync(path.join(songs, 'tune2.ym'), ym2);
// The other formats' reference files (VTX, PSG, RSF, FYM, VGM, VGZ): their readers and the inflater
// in the page.
const fixtures = new URL('../../tests/formats/fixtures/', import.meta.url).pathname;
for (const name of fs.readdirSync(fixtures).filter((n) => n.startsWith('fixture'))) {
  fs.copyFileSync(path.join(fixtures, name), path.join(songs, name));
}
// Damaged: the archive with a byte of its packed data changed (its CRC no longer holds), and cut short.
const lzh = fs.readFileSync(builtin);
const flipped = Buffer.from(lzh);
flipped[lzh.length >> 1] ^= 0x55;
fs.writeFileSync(path.join(root, 'damaged.lzh'), flipped);
fs.writeFileSync(path.join(root, 'short.lzh'), lzh.subarray(0, 40));
fs.writeFileSync(path.join(root, 'good.ym'), fs.readFileSync(path.join(songs, 'tune3b.ym')));

const server = await serve(root);
const browser = await puppeteer.launch({
  executablePath: chromium, headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
});
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => check('no page error', false, e.message));
  await page.goto(server.url, { waitUntil: 'load' });
  check('the player loads', await page.evaluate(() => window.ymPage.ready));

  // Whole-song renders against ymtool's.
  for (const name of fs.readdirSync(songs).sort()) {
    const expected = sha256(nativeRender(path.join(songs, name)));
    const got = await page.evaluate(async (url) => {
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      return window.ymPage.renderHash(bytes);
    }, 'songs/' + name);
    check(`render of ${name} equals ymtool's`, got.hash === expected,
          got.error || `${got.frames} frames, ${got.hash.slice(0, 16)} vs ${expected.slice(0, 16)}`);
  }
  // A second rate and mono go through the same path as ymtool's options.
  {
    const expected = sha256(nativeRender(builtin, ['--samplerate', '48000', '--mono']));
    const got = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch('songs/music.lzh')).arrayBuffer());
      return window.ymPage.renderHash(bytes, { rate: 48000, channels: 1 });
    });
    check('render of the built-in song at 48 kHz mono equals ymtool\'s', got.hash === expected);
  }

  // The song's texts as the page shows them.
  {
    const texts = await page.evaluate(async () => {
      window.ymPage.openBytes(new Uint8Array(await (await fetch('songs/latin1.ym')).arrayBuffer()), 'latin1.ym');
      return [document.getElementById('name').textContent, document.getElementById('author').textContent];
    });
    check('Latin-1 texts and JSON\'s special characters show as the file holds them',
          texts[0] === 'Br\u00e9ghtwater' && texts[1] === 'K"r\\el', JSON.stringify(texts));
  }

  // Render speed: the built-in song in the page and natively, best of five each.
  {
    const pageMs = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch('songs/music.lzh')).arrayBuffer());
      let best = Infinity;
      for (let i = 0; i < 5; i++) {
        best = Math.min(best, (await window.ymPage.renderHash(bytes)).ms);
      }
      return best;
    });
    // ymtool's time less that of a 20 ms render: the render without the process's start and the
    // unpacking, written to /dev/null.
    const best = (extra) => {
      let ms = Infinity;
      for (let i = 0; i < 5; i++) {
        const t0 = process.hrtime.bigint();
        run(['render', builtin, '--format', 'raw', '-o', '/dev/null', '-q', ...extra]);
        ms = Math.min(ms, Number(process.hrtime.bigint() - t0) / 1e6);
      }
      return ms;
    };
    const nativeMs = best([]) - best(['--seconds', '0.02']);
    console.log(`figure: built-in song render: page ${pageMs.toFixed(1)} ms, native ymtool ${nativeMs.toFixed(1)} ms, ` +
                `ratio ${(pageMs / nativeMs).toFixed(2)}`);
  }
  await page.close();

  // The AudioWorklet path at both common rates.
  for (const rate of [44100, 48000]) {
    const p = await browser.newPage();
    p.on('pageerror', (e) => check('no page error', false, e.message));
    await p.goto(`${server.url}?rate=${rate}&record=1`, { waitUntil: 'load' });
    await p.evaluate(() => window.ymPage.ready);
    await p.click('#builtin');
    await p.waitForFunction(() => !document.getElementById('play').disabled);
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().seconds >= 10, { timeout: 30000, polling: 200 });
    const s = await p.evaluate(() => window.ymPage.stats());
    check(`${rate} Hz: plays 10 s with no underrun`, s.state === 'playing' && s.underruns === 0 && s.rate === rate,
          `state ${s.state}, ${s.seconds.toFixed(2)} s, ${s.underruns} underruns, rate ${s.rate}`);
    console.log(`figure: ${rate} Hz: page start to player ready ${s.readyMs.toFixed(1)} ms, click to first chunk ` +
                `out of the worklet ${s.startMs.toFixed(1)} ms, output latency ${(1000 * s.outputLatency).toFixed(1)} ms`);
    const rec = await p.evaluate(() => window.ymPage.recorded());
    const first = nativeRender(builtin, ['--samplerate', String(rate)]).subarray(0, rate * 4);
    check(`${rate} Hz: the worklet's first second equals the render's`, rec.frames === rate && rec.hash === sha256(first),
          `${rec.frames} frames recorded`);
    // Pause holds the position; play goes on from it.
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().state === 'paused');
    const paused = await p.evaluate(async () => {
      // What the worklet said before the context stopped may still be on its way.
      await new Promise((r) => setTimeout(r, 200));
      const a = window.ymPage.stats();
      await new Promise((r) => setTimeout(r, 500));
      return [a, window.ymPage.stats()];
    });
    check(`${rate} Hz: pause holds`, paused[1].state === 'paused' && paused[1].position === paused[0].position);
    await p.click('#play');
    await p.waitForFunction((at) => window.ymPage.stats().position > at, { timeout: 5000 }, paused[1].position);
    check(`${rate} Hz: play after pause goes on`, (await p.evaluate(() => window.ymPage.stats())).underruns === 0);
    await p.close();
  }

  // The end of a song, the loop box and the seek bar, on a 2 s song.
  {
    const p = await browser.newPage();
    p.on('pageerror', (e) => check('no page error', false, e.message));
    await p.goto(`${server.url}?rate=44100`, { waitUntil: 'load' });
    await p.evaluate(() => window.ymPage.ready);
    await p.evaluate(() => window.ymPage.openUrl('songs/tune2.ym'));
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().state === 'ended', { timeout: 10000 });
    let s = await p.evaluate(() => window.ymPage.stats());
    check('a song played once ends at its length', s.position === 88200 && s.underruns === 0,
          `${s.position} frames, ${s.underruns} underruns`);
    await p.click('#loop');
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().seconds >= 3, { timeout: 10000 });
    s = await p.evaluate(() => window.ymPage.stats());
    check('with the loop box ticked it plays on past its end', s.state === 'playing' && s.underruns === 0,
          `${s.state}, ${s.seconds.toFixed(2)} s`);
    const sought = await p.evaluate(() => {
      const seek = document.getElementById('seek');
      seek.value = 0.5;
      seek.dispatchEvent(new Event('change'));
      return window.ymPage.stats().position;
    });
    check('the seek bar moves the song there', sought === 22050, `${sought}`);
    await p.waitForFunction(() => window.ymPage.stats().position > 22050 + 4410, { timeout: 5000 });
    check('it plays on from there', (await p.evaluate(() => window.ymPage.stats())).underruns === 0);
    // While paused: a seek, then the loop box; Play goes on from the place sought, and only then.
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().state === 'paused');
    const held = await p.evaluate(async () => {
      const seek = document.getElementById('seek');
      seek.value = 1.5;
      seek.dispatchEvent(new Event('change'));
      document.getElementById('loop').click();
      await new Promise((r) => setTimeout(r, 300));
      return window.ymPage.stats();
    });
    check('a seek and a loop change while paused move there and wait', held.position === 66150 &&
          held.state !== 'playing', `${held.position}, ${held.state}`);
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().state === 'ended', { timeout: 5000 });
    const end = await p.evaluate(() => window.ymPage.stats());
    check('then Play goes on from there to the end', end.position === 88200 && end.underruns === 0,
          `${end.position}, ${end.underruns} underruns`);
    await p.close();
  }

  // From file:// (Chromium fetches nothing there: the wasm and the song are inside player.js, the
  // worklet's code goes to it in a data: URL).
  {
    const p = await browser.newPage();
    p.on('pageerror', (e) => check('no page error', false, e.message));
    await p.goto('file://' + path.join(root, 'index.html'), { waitUntil: 'load' });
    check('from file:// the player loads', await p.evaluate(() => window.ymPage.ready));
    await p.click('#builtin');
    await p.waitForFunction(() => !document.getElementById('play').disabled, { timeout: 5000 });
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().seconds >= 1, { timeout: 10000 });
    const s = await p.evaluate(() => window.ymPage.stats());
    check('from file:// the built-in song plays', s.underruns === 0 && s.name === 'Brightwater', `${s.name}, ${s.state}`);
    await p.close();
  }

  // A damaged file: its one-line error; the page then plays a good file.
  {
    const p = await browser.newPage();
    p.on('pageerror', (e) => check('no page error', false, e.message));
    await p.goto(server.url, { waitUntil: 'load' });
    await p.evaluate(() => window.ymPage.ready);
    const input = await p.$('#file');
    for (const bad of ['damaged.lzh', 'short.lzh']) {
      await input.uploadFile(path.join(root, bad));
      await p.waitForFunction(() => document.getElementById('error').textContent !== '', { timeout: 5000 });
      const text = await p.$eval('#error', (e) => e.textContent);
      check(`${bad}: the error is shown on one line`, text.startsWith(bad + ': ') && !text.includes('\n') &&
            text.length > bad.length + 4, JSON.stringify(text));
      await p.evaluate(() => { document.getElementById('error').textContent = ''; });
    }
    check('after bad files nothing is open', await p.$eval('#play', (e) => e.disabled));
    await input.uploadFile(path.join(root, 'good.ym'));
    await p.waitForFunction(() => !document.getElementById('play').disabled, { timeout: 5000 });
    const info = await p.$eval('#format', (e) => e.textContent);
    check('the good file opens after the bad ones', info.startsWith('YM3b') &&
          (await p.$eval('#error', (e) => e.textContent)) === '', info);
    await p.click('#play');
    await p.waitForFunction(() => window.ymPage.stats().seconds >= 1, { timeout: 10000 });
    // A bad file while one plays: the error, and the song plays on.
    await input.uploadFile(path.join(root, 'damaged.lzh'));
    await p.waitForFunction(() => document.getElementById('error').textContent !== '', { timeout: 5000 });
    const before = await p.evaluate(() => window.ymPage.stats());
    await p.waitForFunction((at) => window.ymPage.stats().position > at + 4410, { timeout: 5000 }, before.position);
    const after = await p.evaluate(() => window.ymPage.stats());
    check('a bad file while one plays leaves it playing', after.state === 'playing' && after.underruns === 0 &&
          after.format.startsWith('YM3b'), `${after.state}, ${after.underruns} underruns`);
    await p.close();
  }
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.log(`${failures.length} failed`);
  process.exit(1);
}
console.log('all passed');
