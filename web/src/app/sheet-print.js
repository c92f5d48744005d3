// A layout prints as its sheet at its paper size, 1:1: the page takes the sheet's size and the
// printed picture is the sheet's SVG at its size in millimetres. The model prints as the stage
// shows it.
import { drawingToSvg } from './svg.js';

// image: the picture printed in place of the stage while a sheet is shown.
export function createSheetPrint(image) {
  const stage = image.closest('.stage');
  let url = null;
  let rule = null;
  const styles = () => [...document.styleSheets].find((sheet) => sheet.href?.endsWith('/app/style.css'));

  const setPage = (size) => {
    const sheet = styles();
    if (!sheet) return;
    if (rule) {
      const at = [...sheet.cssRules].indexOf(rule);
      if (at >= 0) sheet.deleteRule(at);
      rule = null;
    }
    if (size) {
      const at = sheet.insertRule(`@page { size: ${size.width}mm ${size.height}mm; margin: 0; }`, sheet.cssRules.length);
      rule = sheet.cssRules[at];
    }
  };

  return {
    // drawing: what the stage shows; a sheet gets its printed picture and page size.
    update(drawing, isVisible) {
      if (url) URL.revokeObjectURL(url);
      url = null;
      const sheet = drawing?.sheet;
      stage.classList.toggle('sheet', Boolean(sheet));
      if (!sheet) {
        image.removeAttribute('src');
        setPage(null);
        return;
      }
      const mm = drawing.units?.mm ?? 1;
      const size = { width: Number((sheet.width * mm).toFixed(3)), height: Number((sheet.height * mm).toFixed(3)) };
      url = URL.createObjectURL(new Blob([drawingToSvg(drawing, isVisible)], { type: 'image/svg+xml' }));
      image.src = url;
      image.style.width = `${size.width}mm`;
      image.style.height = `${size.height}mm`;
      setPage(size);
    },
  };
}
