export const texts = {
  preparing: 'MIRN wird vorbereitet …',
};
