// Drives the intro page (web/build.sh's intro.html) in headless Chromium:
//   node intro.test.mjs SITE_DIR
// - the canvas fills the largest 4:3 area of the window, centred, scaled by nearest neighbour;
// - a click starts it: the picture above the band is resources/main.bmp as a 5-6-5 display shows it,
//   and each animation frame moves the band 8 pixels left;
// - the built-in song plays, looping for ever, with no underrun;
// - Escape and Space end it (another key does not); a click starts it again;
// - it runs from file:// too.
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from './server.mjs';

const [site] = process.argv.slice(2);
if (!site) {
  console.error('usage: node intro.test.mjs SITE_DIR');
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

// The background picture as the display shows it: each palette colour cut to 5-6-5 and widened
// again by repeating its top bits; rows bottom-up in the file.
function expectedPicture() {
  const bmp = fs.readFileSync(new URL('../../resources/main.bmp', import.meta.url));
  const dataAt = bmp.readUInt32LE(10);
  const width = bmp.readInt32LE(18);
  const height = bmp.readInt32LE(22);
  const palette = 14 + bmp.readUInt32LE(14);
  const widen = (v, bits) => ((v >> (8 - bits)) << (8 - bits)) | ((v >> (8 - bits)) >> (2 * bits - 8));
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const index = bmp[dataAt + (height - 1 - y) * width + x];
      const at = palette + 4 * index;
      const o = 4 * (y * width + x);
      rgba[o] = widen(bmp[at + 2], 5);
      rgba[o + 1] = widen(bmp[at + 1], 6);
      rgba[o + 2] = widen(bmp[at], 5);
      rgba[o + 3] = 255;
    }
  }
  return rgba;
}

const W = 320, BAND = 168;
const rows = (frame, top, bottom, left = 0, right = W) => {
  const parts = [];
  for (let y = top; y < bottom; y++) {
    parts.push(frame.subarray(4 * (y * W + left), 4 * (y * W + right)));
  }
  return Buffer.concat(parts);
};

const server = await serve(site);
const browser = await puppeteer.launch({
  executablePath: chromium, headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
});
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => check('no page error', false, e.message));
  for (const [w, h, box] of [[1000, 600, [100, 0, 800, 600]], [600, 1000, [0, 275, 600, 450]], [640, 480, [0, 0, 640, 480]]]) {
    await page.setViewport({ width: w, height: h });
    if (page.url() === 'about:blank') {
      await page.goto(server.url + 'intro.html', { waitUntil: 'load' });
      check('the intro loads', await page.evaluate(() => window.ymIntro.ready));
    }
    // The resize event comes before the next frame's rendering.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const r = await page.$eval('#screen', (c) => {
      const b = c.getBoundingClientRect();
      return [b.left, b.top, b.width, b.height, getComputedStyle(c).imageRendering, c.width, c.height];
    });
    check(`${w}x${h}: the canvas is the largest centred 4:3 area, nearest-neighbour`,
          JSON.stringify(r.slice(0, 4)) === JSON.stringify(box) && r[4] === 'pixelated' && r[5] === 320 && r[6] === 200,
          JSON.stringify(r));
  }
  check('nothing runs before a click', !(await page.evaluate(() => window.ymIntro.stats())).running);

  const picture = expectedPicture();
  for (const round of ['first start', 'start after the end']) {
    await page.mouse.click(300, 300);
    // The sound first: the frames' capture below keeps the page's main thread busy.
    await page.waitForFunction(() => window.ymIntro.stats().seconds >= 2, { timeout: 10000 });
    const s = await page.evaluate(() => window.ymIntro.stats());
    check(`${round}: the song plays, looping, with no underrun`, s.underruns === 0 && s.length === -1,
          `${s.seconds.toFixed(2)} s, ${s.underruns} underruns, length ${s.length}`);
    const frames = (await page.evaluate(async () => {
      const f = await window.ymIntro.capture(12);
      return f.map((bytes) => {
        let text = '';
        for (let i = 0; i < bytes.length; i += 8192) {
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
        }
        return btoa(text);
      });
    })).map((b64) => Buffer.from(b64, 'base64'));
    check(`${round}: the picture above the band is main.bmp`, rows(frames[0], 0, BAND).equals(rows(picture, 0, BAND)));
    let moved = 0;
    for (let i = 1; i < frames.length; i++) {
      if (rows(frames[i], BAND, 200, 0, W - 8).equals(rows(frames[i - 1], BAND, 200, 8, W))) {
        moved++;
      }
    }
    check(`${round}: each frame moves the band 8 pixels left`, moved === frames.length - 1, `${moved} of ${frames.length - 1}`);
    check(`${round}: the text comes in`, rows(frames.at(-1), BAND, 200).some((v, i) => i % 4 !== 3 && v !== 0));
    await page.keyboard.press('a');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    check(`${round}: another key does not end it`, (await page.evaluate(() => window.ymIntro.stats())).running);
    await page.keyboard.press(round === 'first start' ? 'Escape' : 'Space');
    await page.waitForFunction(() => !window.ymIntro.stats().running, { timeout: 5000 });
    const a = await page.evaluate(async () => {
      const before = window.ymIntro.stats();
      await new Promise((r) => setTimeout(r, 500));
      return [before, window.ymIntro.stats()];
    });
    check(`${round}: ${round === 'first start' ? 'Escape' : 'Space'} ends it: no more frames, no more sound`,
          a[1].steps === a[0].steps && a[1].played === a[0].played && a[1].prompt.startsWith('Ended'));
  }
  await page.close();

  // From file:// (intro.js carries everything; the worklet's code goes to it in a data: URL).
  const local = await browser.newPage();
  local.on('pageerror', (e) => check('no page error', false, e.message));
  await local.goto('file://' + path.resolve(site, 'intro.html'), { waitUntil: 'load' });
  check('from file:// the intro loads', await local.evaluate(() => window.ymIntro.ready));
  await local.mouse.click(10, 10);
  await local.waitForFunction(() => window.ymIntro.stats().seconds >= 1, { timeout: 10000 });
  const s = await local.evaluate(() => window.ymIntro.stats());
  check('from file:// it runs and plays', s.running && s.steps > 10 && s.underruns === 0, `${s.steps} frames`);
  await local.close();
} finally {
  await browser.close();
  await server.close();
}
if (failures.length > 0) {
  console.log(`${failures.length} failed`);
  process.exit(1);
}
console.log('all passed');
